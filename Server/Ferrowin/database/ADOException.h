// CADOException: the database layer's exception for other users of the layer.
// The layer itself reports failures by a zero result and a stored text and
// never throws it. Thrown as a pointer (ThrowAdoException); a handler catches
// CADOException*, reads it, and releases it with Delete(), never with delete.
//
// The small run-time class model below stands in for the framework's, so that
// a handler can ask an exception what kind it is (IsKindOf).
#pragma once
#include <cstdint>
#include <string>

struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;

    bool IsDerivedFrom(const CRuntimeClass* base) const {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
            if (c == base)
                return true;
        return false;
    }
};

#define RUNTIME_CLASS(name) (&name::class##name)

class CObject {
public:
    static inline const CRuntimeClass classCObject{"CObject", nullptr};

    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }
    bool IsKindOf(const CRuntimeClass* kind) const {
        return GetRuntimeClass()->IsDerivedFrom(kind);
    }
};

class CException : public CObject {
public:
    static inline const CRuntimeClass classCException{"CException", RUNTIME_CLASS(CObject)};

    explicit CException(bool autoDelete = true) : m_bAutoDelete(autoDelete) {}
    const CRuntimeClass* GetRuntimeClass() const override { return RUNTIME_CLASS(CException); }

    // Releases an exception made with auto-delete; one that was not (a local
    // object) is left alone.
    void Delete() {
        if (m_bAutoDelete)
            delete this;
    }
    // Copies a text for the user into `buffer`; false when there is none.
    virtual bool GetErrorMessage(char* buffer, unsigned maxLength,
                                 unsigned* helpContext = nullptr) const {
        if (helpContext)
            *helpContext = 0;
        if (buffer && maxLength > 0)
            buffer[0] = '\0';
        return false;
    }

protected:
    bool m_bAutoDelete;
};

class CADOException : public CException {
public:
    static inline const CRuntimeClass classCADOException{"CADOException",
                                                         RUNTIME_CLASS(CException)};

    explicit CADOException(std::int32_t errorCode = 0, const std::string& message = "")
        : CException(true), m_errorCode(errorCode), m_message(message) {}
    ~CADOException() override = default;
    const CRuntimeClass* GetRuntimeClass() const override { return RUNTIME_CLASS(CADOException); }

    std::int32_t m_errorCode;
    std::string m_message;
};

// Throws a new CADOException with these values; never returns.
[[noreturn]] inline void ThrowAdoException(std::int32_t errorCode = 0,
                                           const std::string& message = "") {
    throw new CADOException(errorCode, message);
}
