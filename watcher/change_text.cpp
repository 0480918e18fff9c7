/*
 * Builds the status text for a change and escapes text for display on one line. A format is chosen
 * by kind and filled with the record's path; escaping is a separate pass that the formatting does
 * not run. The validity check and the escaping share one strict UTF-8 decoder step, so they agree
 * on which multi-byte sequences are well formed.
 */
#include "watcher/change_text.h"

#include <string>

#include "snapshot/file_dir_info_list.h"

const char* GetChangeFormat(int kind) {
    switch (kind) {
        case DIR_CHANGE_CREATED:
            return KELVANE_TRANSLATE_NOOP("ChangeText", "Created %s");
        case DIR_CHANGE_DELETED:
            return KELVANE_TRANSLATE_NOOP("ChangeText", "Deleted %s");
        case DIR_CHANGE_CHANGED:
            return KELVANE_TRANSLATE_NOOP("ChangeText", "Changed %s");
        default:
            return nullptr;
    }
}

BOOL FormatChangeText(const CFileDirInfo& info, int kind, CString* text) {
    const char* format = GetChangeFormat(kind);
    if (format == nullptr) {
        return FALSE;
    }
    text->Format(format, info.GetFilePath().GetString());
    return TRUE;
}

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of text (shortest form, no
// surrogates, at most U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so text must not be empty; both callers ensure that.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, which rules out the bad forms
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so neither
    // is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong form, so E0 needs A0 or more next; ED A0 80 would be the
        // surrogate U+D800, so ED stops at 9F.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 followed by less than 90 would encode a value below U+10000, and F4 followed by more
        // than 8F one above U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is tested first, which keeps byte(1) and the loop below within text.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!IsContinuation(byte(i))) {
            return 0;
        }
    }
    return length;
}

void AppendHexEscape(std::string* out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    *out += "\\x";
    *out += kDigits[byte >> 4];
    *out += kDigits[byte & 0x0F];
}

}  // namespace

BOOL IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        // ASCII is counted here because Utf8SequenceLength returns 0 for a lead below 0x80.
        const std::size_t length =
            static_cast<unsigned char>(text[0]) < 0x80 ? 1 : Utf8SequenceLength(text);
        if (length == 0) {
            return FALSE;
        }
        text.remove_prefix(length);
    }
    return TRUE;
}

CString EscapeControlText(std::string_view text, BOOL bUtf8, BOOL bEscapeBackslash) {
    std::string out;
    // Only a starting size: an escaped byte can grow to four characters.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && (byte != '\\' || !bEscapeBackslash)) {
            out += char(byte);
            ++i;
            continue;
        }
        if (byte >= 0x80 && bUtf8) {
            const std::size_t length = Utf8SequenceLength(text.substr(i));
            // U+0080-U+009F are the two-byte sequences C2 80 to C2 9F.
            const bool isC1 =
                length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            if (length > 0 && !isC1) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
            if (isC1) {
                // Both bytes are written out, so C2 85 becomes \xc2\x85.
                AppendHexEscape(&out, byte);
                AppendHexEscape(&out, static_cast<unsigned char>(text[i + 1]));
                i += 2;
                continue;
            }
        }
        // One byte is handled at a time from here, so a broken sequence is judged byte by byte:
        // with bUtf8, a final E2 82 keeps E2 and turns 82 into \x82.
        switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
                    AppendHexEscape(&out, byte);
                } else {
                    out += char(byte);  // 0xA0-0xFF outside a valid sequence: kept as it is
                }
        }
        ++i;
    }
    return CString(std::string_view(out));
}
