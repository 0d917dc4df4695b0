// The contract on the Win32 implementation, run under Wine or Windows: real
// files in a temporary folder, and the real registry, whose keys below
// SOFTWARE\Zorel are imported from the case's regedit text by regedit.
#include "Platform/Win32/Win32Api.h"
#include "tests/Platform/Contract/PlatformFixture.h"
#include "tests/Support/TempDir.h"

namespace {

// Every key a contract case writes lies below this one.
constexpr char kTestKeys[] = "SOFTWARE\\Zorel";

void DeleteTestKeys() {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKeys);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTestKeys);
}

class CWin32Fixture : public IPlatformFixture {
public:
    CWin32Fixture() {
        CreateDirectoryA(Root().c_str(), nullptr);
        DeleteTestKeys();
    }
    ~CWin32Fixture() override {
        // Read-only files must be removable by the temp folder's cleanup.
        std::error_code ignored;
        for (auto& e : std::filesystem::recursive_directory_iterator(m_dir.Path(), ignored))
            SetFileAttributesA(e.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteTestKeys();
    }
    Platform::CPlatform& Get() override { return Platform::DefaultPlatform(); }
    std::string Root() override { return m_dir / "root"; }
    void PutFile(const std::string& path, const std::string& content, bool readOnly) override {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, content);
        if (readOnly)
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    void PutFolder(const std::string& path) override { std::filesystem::create_directories(path); }
    std::optional<std::string> Content(const std::string& path) override {
        if (!std::filesystem::is_regular_file(path))
            return std::nullopt;
        return ReadFile(path);
    }
    // Another writer as an agent opens its file: write access, all sharing.
    std::shared_ptr<void> OpenForWriting(const std::string& path) override {
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, handle) << path;
        return std::shared_ptr<void>(handle, [](void* h) { CloseHandle(h); });
    }
    // Symbolic links need a privilege that tests do not have.
    bool PutLink(const std::string&, const std::string&) override { return false; }
    // The export goes through regedit itself, so that the answers are
    // Windows' own for the same bytes.
    void SetRegistryText(const std::string& regedit) override {
        DeleteTestKeys();
        std::string file = m_dir / "import.reg";
        WriteFile(file, regedit);
        std::string command = "regedit.exe /S \"" + file + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process))
            << GetLastError();
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 120000));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

private:
    CTempDir m_dir;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Win32, PlatformContract,
                         ::testing::Values(ContractTarget{
                             "Win32", [] { return std::make_unique<CWin32Fixture>(); }}),
                         TargetName());
