// CString: an 8-bit text string in the active locale's encoding.
//
// Copies share one buffer until one of them is changed (the count is atomic, so copies may live
// on different threads). A snapshot relies on this: every record of one folder holds the same
// folder text. A single CString object is not safe to change from two threads at once, just as
// std::string is not.
#pragma once

#include <cstdarg>
#include <string_view>

#include "platform/win_types.h"

class CString {
public:
    CString() noexcept = default;
    CString(const char* text);  // NOLINT(google-explicit-constructor): text converts implicitly
    CString(const char* text, int length);
    explicit CString(std::string_view text);
    CString(const CString& other) noexcept;
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other) noexcept;
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text);

    int GetLength() const noexcept;
    BOOL IsEmpty() const noexcept { return GetLength() == 0 ? TRUE : FALSE; }
    void Empty() noexcept;

    // Never null: an empty string gives "".
    const char* GetString() const noexcept;
    operator const char*() const noexcept { return GetString(); }  // NOLINT
    std::string_view View() const noexcept { return {GetString(), std::size_t(GetLength())}; }
    char GetAt(int index) const noexcept { return GetString()[index]; }

    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);

    // printf-style; the result replaces the text.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    // Case conversion in the active locale's encoding. Bytes that do not form a valid character
    // there are left as they are.
    CString& MakeUpper();
    CString& MakeLower();

    // Index of the first occurrence at or after start, or -1.
    int Find(const char* sub, int start = 0) const noexcept;
    int Find(char ch, int start = 0) const noexcept;

    // Byte-wise ordering, like strcmp: negative, zero or positive.
    int Compare(const char* text) const noexcept;
    int Compare(const CString& other) const noexcept;

    // Whether both strings use the very same buffer (copies that neither has changed).
    bool SharesBufferWith(const CString& other) const noexcept {
        return m_pBuffer != nullptr && m_pBuffer == other.m_pBuffer;
    }

    // Joins up to three pieces with a single allocation.
    static CString Concat(std::string_view a, std::string_view b, std::string_view c = {});

private:
    struct Buffer;

    explicit CString(Buffer* buffer) noexcept : m_pBuffer(buffer) {}
    void Release() noexcept;
    // Makes the buffer this object's alone, with room for at least capacity bytes.
    char* PrepareWrite(int capacity);
    void Append(const char* text, int length);
    void Assign(const char* text, int length);
    void ChangeCase(bool toUpper);

    Buffer* m_pBuffer = nullptr;  // null for the empty string
};

// Whether every byte is below 0x80: such text is the same characters in every locale's encoding.
inline bool IsAsciiText(std::string_view text) noexcept {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

bool operator==(const CString& a, const CString& b) noexcept;
bool operator==(const CString& a, const char* b) noexcept;
