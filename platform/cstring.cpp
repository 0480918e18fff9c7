/*
 * Keeps text in a counted heap buffer that copies of a string share until one of them is changed;
 * an empty string usually has no buffer at all. Text that replaces the old goes through Assign or
 * a newly filled buffer, while changes in place go through PrepareWrite, which first makes sure
 * that the buffer is unshared and large enough. New text is built before the old buffer is
 * released, so arguments may point into the string being changed. Lengths are in bytes and leave
 * out the terminator.
 */
#include "platform/cstring.h"

#include "platform/case_conversion.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>

// Header and text are one block: data is declared with one byte but runs on to capacity + 1 bytes,
// the last for the terminator. A capacity of 10 thus takes 11 bytes from the start of data.
struct CString::Buffer {
    std::atomic<int> refs;
    int length;
    int capacity;
    char data[1];  // length bytes and a terminator

    static Buffer* Allocate(int capacity) {
        void* memory = std::malloc(offsetof(Buffer, data) + std::size_t(capacity) + 1);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        // Built in malloc's memory, so Release has to call the destructor and free, not delete.
        // The count starts at 1 for the string that will own the buffer.
        auto* buffer = new (memory) Buffer;
        buffer->refs.store(1, std::memory_order_relaxed);
        buffer->length = 0;
        buffer->capacity = capacity;
        buffer->data[0] = '\0';
        return buffer;
    }
};

namespace {

// Half of INT_MAX leaves room for PrepareWrite to grow by half: 1073741823 + 536870911 is
// 1610612734, still an int. Anything longer fails as if memory had run out.
int CheckedLength(std::size_t length) {
    if (length > std::size_t(INT_MAX) / 2) {
        throw std::bad_alloc();
    }
    return int(length);
}

}  // namespace

CString::CString(const char* text) {
    if (text != nullptr) {
        Assign(text, CheckedLength(std::strlen(text)));
    }
}

// The text needs no terminator, as Assign adds one. Null, zero or a negative length gives an empty
// string.
CString::CString(const char* text, int length) {
    if (text != nullptr && length > 0) {
        Assign(text, length);
    }
}

CString::CString(std::string_view text) {
    Assign(text.data(), CheckedLength(text.size()));
}

// Relaxed order is enough for taking a reference, because other already holds one that keeps the
// buffer alive.
CString::CString(const CString& other) noexcept : m_pBuffer(other.m_pBuffer) {
    if (m_pBuffer != nullptr) {
        m_pBuffer->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

CString::CString(CString&& other) noexcept : m_pBuffer(other.m_pBuffer) {
    other.m_pBuffer = nullptr;
}

CString::~CString() {
    Release();
}

CString& CString::operator=(const CString& other) noexcept {
    // Comparing buffers covers self-assignment and also two strings that already share one, where
    // the count must not change.
    if (m_pBuffer != other.m_pBuffer) {
        if (other.m_pBuffer != nullptr) {
            other.m_pBuffer->refs.fetch_add(1, std::memory_order_relaxed);
        }
        Release();
        m_pBuffer = other.m_pBuffer;
    }
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    // Compares addresses, not buffers: two strings sharing a buffer must still go through the
    // move, so that other ends up empty and the count falls by one.
    if (this != &other) {
        Release();
        m_pBuffer = other.m_pBuffer;
        other.m_pBuffer = nullptr;
    }
    return *this;
}

CString& CString::operator=(const char* text) {
    if (text == nullptr) {
        Empty();
    } else {
        // text may point into our own buffer; copy before releasing it.
        CString copy(text);
        *this = std::move(copy);
    }
    return *this;
}

// fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
// acquire-release order makes the other holders' use of the buffer come before it is freed.
void CString::Release() noexcept {
    if (m_pBuffer != nullptr && m_pBuffer->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_pBuffer->~Buffer();
        std::free(m_pBuffer);
    }
    m_pBuffer = nullptr;
}

int CString::GetLength() const noexcept {
    return m_pBuffer == nullptr ? 0 : m_pBuffer->length;
}

void CString::Empty() noexcept {
    Release();
}

const char* CString::GetString() const noexcept {
    return m_pBuffer == nullptr ? "" : m_pBuffer->data;
}

// Returns text that only this string holds, with room for capacity bytes and the old text and
// length kept. The caller must ask for at least the present length, since the old text is copied
// whole, and must itself set a new length and terminator.
char* CString::PrepareWrite(int capacity) {
    const int length = GetLength();
    if (m_pBuffer != nullptr && m_pBuffer->refs.load(std::memory_order_acquire) == 1 &&
        m_pBuffer->capacity >= capacity) {
        return m_pBuffer->data;
    }
    // Grow geometrically so that repeated appends stay linear.
    int newCapacity = capacity;
    if (m_pBuffer != nullptr && capacity > m_pBuffer->capacity) {
        // From a capacity of 100, a need of 101 gives 150, and a need of 400 gives 400. A shared
        // buffer that is large enough is copied at just the capacity asked for.
        newCapacity = std::max(capacity, m_pBuffer->capacity + m_pBuffer->capacity / 2);
    }
    Buffer* fresh = Buffer::Allocate(newCapacity);
    if (length > 0) {
        std::memcpy(fresh->data, m_pBuffer->data, std::size_t(length) + 1);
    }
    fresh->length = length;
    Release();
    m_pBuffer = fresh;
    return fresh->data;
}

void CString::Assign(const char* text, int length) {
    if (length == 0) {
        Empty();
        return;
    }
    // Allocated and filled before the old buffer goes: text may point into it, and a failed
    // allocation leaves the string as it was.
    Buffer* fresh = Buffer::Allocate(length);
    std::memcpy(fresh->data, text, std::size_t(length));
    fresh->data[length] = '\0';
    fresh->length = length;
    Release();
    m_pBuffer = fresh;
}

void CString::Append(const char* text, int length) {
    if (length == 0) {
        return;
    }
    if (m_pBuffer == nullptr) {
        Assign(text, length);
        return;
    }
    const int oldLength = GetLength();
    // Added as size_t, so the sum cannot overflow an int before it is checked.
    const int newLength = CheckedLength(std::size_t(oldLength) + std::size_t(length));
    // text may live in our own buffer, which PrepareWrite can move.
    std::string saved;
    if (text >= m_pBuffer->data && text < m_pBuffer->data + m_pBuffer->capacity + 1) {
        saved.assign(text, std::size_t(length));
        text = saved.data();
    }
    char* data = PrepareWrite(newLength);
    std::memcpy(data + oldLength, text, std::size_t(length));
    data[newLength] = '\0';
    // Set through the member, because PrepareWrite may have put a new buffer there.
    m_pBuffer->length = newLength;
}

CString& CString::operator+=(const CString& other) {
    if (m_pBuffer == nullptr) {
        // Appending to a string without a buffer shares the other's buffer instead of copying its
        // text.
        return *this = other;
    }
    CString keep(other);  // other may be *this
    Append(keep.GetString(), keep.GetLength());
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text != nullptr) {
        Append(text, CheckedLength(std::strlen(text)));
    }
    return *this;
}

CString& CString::operator+=(char ch) {
    Append(&ch, 1);
    return *this;
}

// Adds up the lengths first, so joining up to three pieces takes one allocation of the exact size.
CString CString::Concat(std::string_view a, std::string_view b, std::string_view c) {
    const int length = CheckedLength(a.size() + b.size() + c.size());
    if (length == 0) {
        return CString();
    }
    Buffer* buffer = Buffer::Allocate(length);
    char* out = buffer->data;
    for (std::string_view piece : {a, b, c}) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!piece.empty()) {
            std::memcpy(out, piece.data(), piece.size());
            out += piece.size();
        }
    }
    *out = '\0';
    buffer->length = length;
    return CString(buffer);
}

CString operator+(const CString& a, const CString& b) {
    return CString::Concat(a.View(), b.View());
}

CString operator+(const CString& a, const char* b) {
    // A string_view cannot be made from a null char pointer, so null is turned into an empty
    // piece.
    return CString::Concat(a.View(), b == nullptr ? std::string_view() : std::string_view(b));
}

CString operator+(const char* a, const CString& b) {
    return CString::Concat(a == nullptr ? std::string_view() : std::string_view(a), b.View());
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// Tries a small stack buffer first, which also yields the full length. That pass uses up its
// argument list, so it works on a copy and leaves args for a second one. A formatting error
// empties the string.
void CString::FormatV(const char* format, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) {
        Empty();
        return;
    }
    // needed leaves out the terminator: 255 bytes still fit in small, 256 do not.
    if (std::size_t(needed) < sizeof small) {
        Assign(small, needed);
        return;
    }
    Buffer* buffer = Buffer::Allocate(needed);
    // Written before Release, since an argument may be this string's own text.
    std::vsnprintf(buffer->data, std::size_t(needed) + 1, format, args);
    buffer->length = needed;
    Release();
    m_pBuffer = buffer;
}

void CString::ChangeCase(bool toUpper) {
    if (IsEmpty()) {
        return;
    }
    if (IsAsciiText(View())) {
        const int length = GetLength();
        // Gives this string its own buffer first, so that others sharing the text keep their case.
        char* data = PrepareWrite(length);
        for (int i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            data[i] = char(toUpper ? std::toupper(c) : std::tolower(c));
        }
        return;
    }
    // Outside ASCII a change of case can change the number of bytes, so the result replaces the
    // text instead of being written over it.
    const std::string converted = ConvertTextCase(View(), toUpper);
    Assign(converted.data(), CheckedLength(converted.size()));
}

CString& CString::MakeUpper() {
    ChangeCase(true);
    return *this;
}

CString& CString::MakeLower() {
    ChangeCase(false);
    return *this;
}

int CString::Find(const char* sub, int start) const noexcept {
    const int length = GetLength();
    // A start equal to the length is allowed: looking for an empty text from 3 in a string of 3
    // bytes gives 3, and from 4 gives -1.
    if (sub == nullptr || start < 0 || start > length) {
        return -1;
    }
    const std::size_t found = View().find(sub, std::size_t(start));
    return found == std::string_view::npos ? -1 : int(found);
}

int CString::Find(char ch, int start) const noexcept {
    const int length = GetLength();
    if (start < 0 || start > length) {
        return -1;
    }
    const std::size_t found = View().find(ch, std::size_t(start));
    return found == std::string_view::npos ? -1 : int(found);
}

int CString::Compare(const char* text) const noexcept {
    // Null compares as empty text, so the operator== below finds an empty string equal to a null
    // pointer.
    return View().compare(text == nullptr ? std::string_view() : std::string_view(text));
}

int CString::Compare(const CString& other) const noexcept {
    return View().compare(other.View());
}

bool operator==(const CString& a, const CString& b) noexcept {
    // Strings that share a buffer are equal without a look at their bytes.
    return a.SharesBufferWith(b) || a.View() == b.View();
}

bool operator==(const CString& a, const char* b) noexcept {
    return a.Compare(b) == 0;
}
