// The collector on the fake platform: an installation with a registry, an
// event library that records, the scripted database, and the fixture of the
// CollectFake tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Ado/Scripted/ScriptedProvider.h"
#include "Platform/Fake/FakePlatform.h"

using namespace Platform;
using Ado::Scripted::Script;

inline std::vector<std::pair<std::string, std::string>> g_events;

inline int RecordEvent(const char* id, const char* text) {
    g_events.emplace_back(id, text);
    return 1;
}

inline std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const auto& e : g_events) ids.push_back(e.first);
    return ids;
}

inline const char kRegistry[] =
    "REGEDIT4\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold\\DBManager]\n"
    "\"InstallPath\"=\"/opt/kf/\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold]\n"
    "\"DSNName\"=\"Provider=Scripted\"\n"
    "\"DBUserID\"=\"sa\"\n"
    "\"DBPWD\"=\"pw\"\n";

inline Ado::ResultSet Number(const char* column, std::int64_t value) {
    return {{column}, {{Ado::Variant::I8(value)}}};
}

// A load whose high-water mark moves from `before` to `after`.
inline void ScriptLoad(std::int64_t before, std::int64_t after) {
    Script().AnswerQuery("SELECT MAX(LogID)", Number("LogID", before));
    Script().AnswerQuery("SELECT MAX(LogID)", Number("LogID", after));
}

// An installation on the fake: the registry, the event library that
// records, and the input folder; no events and no script yet.
inline void Install(CFakePlatform& fake) {
    g_events.clear();
    Script().Reset();
    fake.SetRegistryText(kRegistry);
    // Found through InstallPath, or beside the program when that cannot be read.
    for (const char* path : {"/opt/kf/libpellinor.so", "/opt/kestrafold/bin/libpellinor.so"})
        fake.AddLibrary(path, {{"SendLogSvrLog", reinterpret_cast<LibrarySymbol>(&RecordEvent)}});
    fake.PutFolder("/in");
}

class CollectFake : public ::testing::Test {
protected:
    void SetUp() override { Install(m_fake); }

    CFakePlatform m_fake;
};
