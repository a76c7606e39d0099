// Records read and written: the JSON of one flat object (record.h). A
// parser of its own, small and strict, rather than a JSON library: the
// program has no other use for one.
#include "record.h"

#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace torvane::range {

namespace {

// The largest record read: a record is a line of a few hundred bytes.
constexpr size_t MaxRecordBytes = 1 << 16;

// A cursor over text, which it holds by reference, so the string must outlive it. A method that
// succeeds leaves at just past what it read; one that fails may leave it in the middle of a token,
// which does no harm because Parse gives up at the first such failure.
struct Reader {
    const std::string& text;
    size_t at = 0;

    void SkipSpace()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    // On a mismatch only white space is consumed, so the caller can try another character or a
    // number at the same place.
    bool Take(char c)
    {
        SkipSpace();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // Code points below 0x80 take one byte, others two to four, the lead byte holding the top
    // bits: 0xE9 becomes 0xC3 0xA9. Surrogate halves don't get here, since String joins or refuses
    // them first.
    static void AppendUtf8(std::string* out, uint32_t code)
    {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool Hex4(uint32_t* code)
    {
        // Checked once for all four digits, so the loop can index without a bound of its own.
        if (at + 4 > text.size())
            return false;
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            *code = *code * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }
    // A string, after its opening quote.
    bool String(std::string* out)
    {
        out->clear();
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"')
                return true;
            // A raw control character must be escaped in JSON. The cast matters where char is
            // signed: bytes of UTF-8 text from 0x80 up would be negative there and be refused as
            // below 0x20.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at >= text.size())
                return false;
            const char e = text[at++];
            switch (e) {
            case '"': case '\\': case '/': *out += e; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                uint32_t code = 0;
                if (!Hex4(&code))
                    return false;
                // A character past 0xFFFF comes as two escapes, a high surrogate and then a low
                // one, each giving ten bits. For D83D and DE00 the sum is 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600. A high half without its low one is refused.
                if (code >= 0xD800 && code < 0xDC00) {
                    uint32_t low = 0;
                    if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
                        return false;
                    at += 2;
                    if (!Hex4(&low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    // A low surrogate with no high one before it stands for no character.
                    return false;
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    // A JSON number, as written.
    bool Number(std::string* out)
    {
        const size_t start = at;
        // Takes a run of digits and fails on an empty one, so "1.", "1e+" and "-" are refused.
        const auto digits = [&] {
            const size_t first = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9')
                ++at;
            return at > first;
        };
        if (at < text.size() && text[at] == '-')
            ++at;
        // A leading zero stands alone: of "012" only the "0" is taken, and Parse then refuses the
        // record, finding "1" where a comma or the closing brace must be.
        if (at < text.size() && text[at] == '0')
            ++at;
        else if (!digits())
            return false;
        if (at < text.size() && text[at] == '.') {
            ++at;
            if (!digits())
                return false;
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                ++at;
            if (!digits())
                return false;
        }
        *out = text.substr(start, at - start);
        return true;
    }
};

} // namespace

bool Record::Parse(const std::string& line, std::string* why)
{
    // Fields are added as they are read, so after a failure the record holds those before the
    // fault; its contents count only when Parse returns true.
    fields_.clear();
    Reader in{line};
    if (!in.Take('{')) {
        *why = "not a record: no JSON object";
        return false;
    }
    if (!in.Take('}')) {
        // An empty object is accepted above. Here each comma must be followed by another key, so a
        // trailing comma is refused.
        do {
            std::string key;
            RecordValue value;
            if (!in.Take('"') || !in.String(&key)) {
                *why = "not a record: a key is not a JSON string";
                return false;
            }
            if (!in.Take(':')) {
                *why = "not a record: no ':' after \"" + key + "\"";
                return false;
            }
            in.SkipSpace();
            if (in.Take('"')) {
                value.text = true;
                if (!in.String(&value.value)) {
                    *why = "not a record: the value of \"" + key + "\" is not a JSON string";
                    return false;
                }
            } else if (!in.Number(&value.value)) {
                *why = "not a record: the value of \"" + key + "\" is neither a string nor a number";
                return false;
            }
            // Looked up before the field is added, so that keys stay unique and Find's first match
            // is the only one.
            if (Find(key) != nullptr) {
                *why = "not a record: \"" + key + "\" twice";
                return false;
            }
            fields_.emplace_back(key, value);
        } while (in.Take(','));
        if (!in.Take('}')) {
            *why = "not a record: the object does not end with '}'";
            return false;
        }
    }
    in.SkipSpace();
    // White space after the object is allowed, which the line end written by Text needs; any other
    // byte is refused.
    if (in.at != line.size()) {
        *why = "not a record: more after the object";
        return false;
    }
    return true;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up aren't mistaken for control characters; they go out
        // unchanged and UTF-8 text stays as it was.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Record::Text() const
{
    std::string text = "{";
    for (const auto& [key, value] : fields_) {
        // Longer than the opening brace alone means a field is already there, so the comma goes
        // between fields only.
        if (text.size() > 1)
            text += ',';
        // A number goes out as the very text it was read or set with, so a record parsed and
        // written again keeps its digits.
        text += JsonString(key) + ":" + (value.text ? JsonString(value.value) : value.value);
    }
    return text + "}\n";
}

// The pointer is into fields_, so it holds only until a field is added or the record is parsed
// again.
const RecordValue* Record::Find(const std::string& key) const
{
    for (const auto& field : fields_)
        if (field.first == key)
            return &field.second;
    return nullptr;
}

bool Record::String(const std::string& key, std::string* value) const
{
    // A number under this key counts as a failure too, and *value is then left as it was.
    const RecordValue* field = Find(key);
    if (field == nullptr || !field->text)
        return false;
    *value = field->value;
    return true;
}

void Record::Set(const std::string& key, const RecordValue& value)
{
    // Replacing in place keeps both the order of the fields and the uniqueness of the keys.
    for (auto& field : fields_)
        if (field.first == key) {
            field.second = value;
            return;
        }
    fields_.emplace_back(key, value);
}

void Record::SetNumber(const std::string& key, KNumber value)
{
    Set(key, RecordValue{false, KText(value)});
}

void Record::SetSeconds(const std::string& key, double seconds)
{
    char text[32];
    // Rounded to three decimals: 12.34567 is stored as 12.346.
    std::snprintf(text, sizeof text, "%.3f", seconds);
    Set(key, RecordValue{false, text});
}

Record RunRecord(const RunIdentity& run, const Written& written, const std::string& output, KNumber nth,
                 KNumber candidates)
{
    // The order of the calls below is the order of the fields in the line written, since each new
    // key goes to the end.
    Record record;
    record.SetNumber("from", run.from);
    record.SetNumber("below", run.below);
    record.SetString("ends", NameOf(run.ends));
    record.SetString("format", NameOf(run.format));
    if (run.job.Any()) {
        record.SetString("road", run.job.road);
        record.SetNumber("units", run.job.units);
        record.SetNumber("unit_from", run.job.from);
        record.SetNumber("unit_below", run.job.below);
    }
    // Zero means that no n-th hit was asked for, and the field is then left out.
    if (nth != 0)
        record.SetNumber("nth", nth);
    record.SetNumber("hits", written.hits);
    record.SetNumber("candidates", candidates);
    record.SetString("sha256", written.digest.HexDigest());
    record.SetString("version", run.version);
    record.SetSeconds("seconds", written.seconds);
    record.SetNumber("bytes", written.bytes);
    if (!output.empty())
        record.SetString("output", output.substr(output.rfind('/') + 1));
    return record;
}

void Record::SetString(const std::string& key, const std::string& value)
{
    Set(key, RecordValue{true, value});
}

bool ReadRecord(const std::string& path, Record* record, std::string* why)
{
    // A regular file only: a FIFO is not waited on.
    const std::string kind = NotRegularInput(path);
    // The file is opened only when kind is empty, so an empty descriptor means either a refused
    // kind or a failed open; kind tells which, and errno is used only for the second.
    const FileDescriptor fd = kind.empty() ? OpenInput(path) : FileDescriptor();
    if (!fd) {
        *why = !kind.empty() ? kind + ", not a regular file" : std::strerror(errno);
        return false;
    }
    std::string text;
    if (!ReadWhole(fd.Get(), MaxRecordBytes, &text)) {
        *why = std::strerror(errno);
        return false;
    }
    // Refused before parsing, so Parse gets at most 65536 bytes from here. Up to this point
    // *record is untouched; Parse is what clears it.
    if (text.size() > MaxRecordBytes) {
        *why = "not a record: longer than any record";
        return false;
    }
    return record->Parse(text, why);
}

} // namespace torvane::range
