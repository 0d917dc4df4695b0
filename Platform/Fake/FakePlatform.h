// The Fake: the in-memory store (MemoryPlatform.h) under the recording,
// fault-injecting wrapper (FaultPlatform.h), for tests that need faults a
// real system cannot produce, in one line each.
//
//   CFakePlatform fake;
//   fake.PutFile("/in/a.csv", "data");
//   fake.FailCall(Platform::FakeCall::Relocate, "/in/a.csv", Platform::kSharingViolation);
//   RunSomething(fake.Get());
//   EXPECT_TRUE(fake.HasFile("/in/a.csv"));
//
// Thread rule: one thread at a time uses a fake and the platform it hands out.
#pragma once
#include "Platform/Fake/FaultPlatform.h"
#include "Platform/Fake/MemoryPlatform.h"

namespace Platform {

class CFakePlatform : private CMemoryPlatform {
public:
    CFakePlatform() : m_faults(CMemoryPlatform::Get()) {}

    // The store as the wrapper hands it out.
    CPlatform& Get() { return m_faults.Get(); }

    // The store's contents (MemoryPlatform.h).
    using CMemoryPlatform::AddLibrary;
    using CMemoryPlatform::FileContent;
    using CMemoryPlatform::HasFile;
    using CMemoryPlatform::HoldLock;
    using CMemoryPlatform::IsLoaded;
    using CMemoryPlatform::PutFile;
    using CMemoryPlatform::PutFolder;
    using CMemoryPlatform::RegistryText;
    using CMemoryPlatform::SetEnvironment;
    using CMemoryPlatform::SetModuleFileName;
    using CMemoryPlatform::SetProcessAlive;
    using CMemoryPlatform::SetRegistryText;
    using CMemoryPlatform::SetRegistryWritable;
    using CMemoryPlatform::SetTime;
    static constexpr std::uint32_t kFakeProcessId = kProcessId;

    // Faults and the record of calls (FaultPlatform.h).
    void FailCall(FakeCall call, const std::string& path, Status status, int times = -1) {
        m_faults.FailCall(call, path, status, times);
    }
    void SlowCall(FakeCall call, const std::string& path, std::chrono::milliseconds delay,
                  int times = -1) {
        m_faults.SlowCall(call, path, delay, times);
    }
    const std::vector<std::string>& Calls() const { return m_faults.Calls(); }

private:
    CFaultPlatform m_faults;
};

}  // namespace Platform
