// The install-software rewrite as a filter over pieces of the file: each
// line's date field (the eleventh) is emptied when it holds no valid date,
// every line end becomes CR LF, and every other byte stays. What it keeps
// between pieces is bounded (the first bytes of a date field and a CR that
// may begin a line end), so the rewrite's memory does not grow with the
// file or with a line.
#pragma once
#include <functional>
#include <string>
#include <utility>

#include "Platform/FileSystem.h"

class CInstallSoftwareFilter : public Platform::IContentFilter {
public:
    // `isValidDate` judges a date field's text (1: valid).
    explicit CInstallSoftwareFilter(std::function<int(const char*)> isValidDate)
        : m_isValidDate(std::move(isValidDate)) {}

    void Take(const char* data, std::size_t size, std::string* out) override;
    void Finish(std::string* out) override;
    bool Changed() const override { return m_changed; }

private:
    // The date field's verdict depends on its first 11 bytes at most (a
    // digit after the day makes the day too large); 16 are kept.
    static constexpr std::size_t kDateHead = 16;
    enum class DateMode { Collect, Keep, Drop };

    void Data(const char* data, std::size_t size, std::string* out);
    void EndField(std::string* out);
    void Decide(std::string* out);

    std::function<int(const char*)> m_isValidDate;
    int m_field = 0;
    bool m_pendingCr = false;
    DateMode m_date = DateMode::Collect;
    std::string m_head;
    bool m_changed = false;
};
