// The install-software log's date field (the eleventh) must hold a valid
// date or nothing before the file is loaded. The file is rewritten through
// its ".COPY" file and a rename, so that it is always either as it was or
// fully rewritten; the rewrite streams, holding neither the file nor a line.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "Platform/PathClaimedFile.h"
#include "Platform/TemporaryName.h"
#include "Server/Ferrowin/CollectCommon.h"
#include "Server/Ferrowin/InstallSoftwareFilter.h"
#include "Server/Ferrowin/LogCollect.h"

namespace {

constexpr char kInstallSoftwareName[] = "AsInstallSoftwareLogFile";
constexpr char kFieldSeparator = '\xFE';
constexpr int kDateField = 10;

// Leading decimal digits of `text` from `at`, saturated well above any day,
// month or year.
long LeadingNumber(const std::string& text, size_t at) {
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min(value * 10 + (text[at] - '0'), 1000000L);
    return value;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int CLogCollect::IsValidDate(const char* text) {
    if (!text)
        return 0;
    std::string date = text;
    if (date.size() < 10 || date[4] != '/' || date[7] != '/')
        return 0;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsDigit(date[static_cast<size_t>(i)]))
            return 0;
    long year = LeadingNumber(date, 0);
    long month = LeadingNumber(date, 5);
    long day = LeadingNumber(date, 8);
    if (month < 1 || month > 12 || year == 0 || day == 0)
        return 0;
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long days = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= days ? 1 : 0;
}

void CInstallSoftwareFilter::Take(const char* data, std::size_t size, std::string* out) {
    const char* end = data + size;
    while (data < end) {
        if (m_pendingCr) {
            m_pendingCr = false;
            if (*data == '\n') {
                EndField(out);
                out->append("\r\n");
                m_field = 0;
                ++data;
                continue;
            }
            Data("\r", 1, out);  // a CR inside a line is data
        }
        // The run of bytes up to the next separator or line-end byte.
        const char* at = data;
        while (at < end && *at != kFieldSeparator && *at != '\n' && *at != '\r') ++at;
        Data(data, static_cast<std::size_t>(at - data), out);
        if (at == end)
            break;
        if (*at == kFieldSeparator) {
            EndField(out);
            *out += kFieldSeparator;
            ++m_field;
        } else if (*at == '\r') {
            m_pendingCr = true;
        } else {  // LF alone
            EndField(out);
            out->append("\r\n");
            m_field = 0;
            m_changed = true;
        }
        data = at + 1;
    }
}

void CInstallSoftwareFilter::Finish(std::string* out) {
    if (m_pendingCr) {
        m_pendingCr = false;
        Data("\r", 1, out);
    }
    EndField(out);
    m_field = 0;
}

void CInstallSoftwareFilter::Data(const char* data, std::size_t size, std::string* out) {
    if (size == 0)
        return;
    if (m_field != kDateField || m_date == DateMode::Keep) {
        out->append(data, size);
        return;
    }
    if (m_date == DateMode::Drop)
        return;
    std::size_t take = std::min(size, kDateHead - m_head.size());
    m_head.append(data, take);
    if (m_head.size() < kDateHead)
        return;
    Decide(out);
    Data(data + take, size - take, out);
}

void CInstallSoftwareFilter::Decide(std::string* out) {
    if (m_isValidDate(m_head.c_str())) {
        out->append(m_head);
        m_date = DateMode::Keep;
    } else {
        m_changed = m_changed || !m_head.empty();
        m_date = DateMode::Drop;
    }
    m_head.clear();
}

void CInstallSoftwareFilter::EndField(std::string* out) {
    if (m_field == kDateField) {
        if (m_date == DateMode::Collect)
            Decide(out);
        m_date = DateMode::Collect;
    }
}

void CLogCollect::PrepareInstallSoftwareLog(const char* path) {
    if (!path)
        return;
    Platform::CPathClaimedFile file(m_platform.files, path);
    PrepareInstallSoftwareLog(path, file, Platform::CDeadline(0));
}

namespace {

// The rewrite's filter, given up by a throw once the time limit passed.
class CTimedFilter : public Platform::IContentFilter {
public:
    CTimedFilter(Platform::IContentFilter& filter, const Platform::CDeadline& deadline,
                 std::function<void()> passed)
        : m_filter(filter), m_deadline(deadline), m_passed(std::move(passed)) {}
    void Take(const char* data, std::size_t size, std::string* out) override {
        if (m_deadline.Passed())
            m_passed();
        m_filter.Take(data, size, out);
    }
    void Finish(std::string* out) override { m_filter.Finish(out); }
    bool Changed() const override { return m_filter.Changed(); }

private:
    Platform::IContentFilter& m_filter;
    const Platform::CDeadline& m_deadline;
    std::function<void()> m_passed;
};

}  // namespace

bool CLogCollect::PrepareInstallSoftwareLog(const std::string& path, Platform::IClaimedFile& file,
                                            const Platform::CDeadline& deadline) {
    if (path.find(kInstallSoftwareName) == std::string::npos)
        return true;
    const std::string copyPath = Platform::RewriteCopyName(path);

    // The file is read once and, when a line changes, written once through
    // its ".COPY" file; nothing of it is held whole.
    CInstallSoftwareFilter rewrite([this](const char* text) { return IsValidDate(text); });
    CTimedFilter filter(rewrite, deadline, [] { throw CTimeLimitPassed(); });
    std::uint64_t size = 0;
    Platform::Status status = file.RewriteThrough(filter, &size);
    if (status == Platform::kFileNotFound || status == Platform::kPathNotFound) {
        // A file gone since the listing is loaded by its path, and fails
        // there.
        std::cerr << "file open error: " << Printable(path) << '\n';
        return true;
    }
    if (status != Platform::kSuccess) {
        // One that cannot be read or rewritten waits.
        std::cerr << "I/O error: " << Printable(copyPath) << '\n';
        return false;
    }
    if (size == 0)
        std::cerr << "I/O error: " << Printable(copyPath) << '\n';
    return true;
}
