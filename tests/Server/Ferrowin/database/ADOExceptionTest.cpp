// The layer's exception as other users of the layer meet it: thrown as a
// pointer, caught as CADOException*, asked its kind, read, released.
#include "Server/Ferrowin/database/ADOException.h"

#include <gtest/gtest.h>

namespace {

TEST(ADOException, ThrownCaughtReadAndReleased) {
    try {
        ThrowAdoException(-2147217900, "Incorrect syntax near 'FROM'.");
        FAIL() << "ThrowAdoException returned";
    } catch (CADOException* e) {
        EXPECT_EQ(-2147217900, e->m_errorCode);
        EXPECT_EQ("Incorrect syntax near 'FROM'.", e->m_message);
        EXPECT_STREQ("CADOException", e->GetRuntimeClass()->m_lpszClassName);
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CADOException)));
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CException)));
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CObject)));
        e->Delete();  // the sanitizers report a leak when this does not free it
    }
}

TEST(ADOException, CaughtAsItsBaseAndDefaults) {
    try {
        ThrowAdoException();
    } catch (CException* e) {
        ASSERT_TRUE(e->IsKindOf(RUNTIME_CLASS(CADOException)));
        auto* ado = static_cast<CADOException*>(e);
        EXPECT_EQ(0, ado->m_errorCode);
        EXPECT_EQ("", ado->m_message);
        char text[8] = "x";
        EXPECT_FALSE(e->GetErrorMessage(text, sizeof text));
        EXPECT_STREQ("", text);
        e->Delete();
    }
    // A base exception is not taken for the layer's.
    CException plain(false);
    EXPECT_FALSE(plain.IsKindOf(RUNTIME_CLASS(CADOException)));
    plain.Delete();  // not auto-delete: left alone
}

}  // namespace
