// The records torvane-range writes with --record, read back: one line of
// JSON, a flat object of strings and numbers, such as
//
//   {"from":1,"below":999999999,"format":"tsv","hits":135,...,"output":"hits.tsv"}
//
// --check compares a listing with its record, and --merge joins shards by
// theirs, so a record is read strictly: anything but such an object, with
// its keys once each, is refused with the reason. The fields keep their
// order, so that a record made from others (a merge's) lists them as the
// program does. Every record the program writes is made here: a run's by
// RunRecord, a merge's from its first shard's by the setters.
#pragma once

#include "identity.h"
#include "numbers.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace torvane::range {

struct RecordValue {
    bool text = false;  // a JSON string (else a number)
    std::string value;  // the string unescaped, or the number as written
};

class Record {
public:
    // One line of JSON into the record; false with *why set if it is not one.
    bool Parse(const std::string& line, std::string* why);

    // The line again (with its line end), the fields in their order.
    std::string Text() const;

    // A field; nullptr when there is none.
    const RecordValue* Find(const std::string& key) const;
    // A field that is a whole number in its plain form that *value's type
    // holds (a KNumber, or a byte count), into *value; false when it is
    // missing or is not one.
    template <class Unsigned>
    bool Number(const std::string& key, Unsigned* value) const
    {
        const RecordValue* field = Find(key);
        return field != nullptr && !field->text && ParsePlainNumber(field->value, value);
    }
    // A field that is a string, into *value; false when it is missing or is
    // not one.
    bool String(const std::string& key, std::string* value) const;

    // Sets a field, in its place if present, else at the end.
    void Set(const std::string& key, const RecordValue& value);
    void SetNumber(const std::string& key, KNumber value);
    void SetString(const std::string& key, const std::string& value);
    // Seconds as records give them, to the millisecond.
    void SetSeconds(const std::string& key, double seconds);

    const std::vector<std::pair<std::string, RecordValue>>& Fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, RecordValue>> fields_;
};

// text as a JSON string, quotes and all.
std::string JsonString(const std::string& text);

// The record of a run that is done (with --nth N, nth is N; with --output,
// output names its file):
//
//   {"from":A,"below":B,"ends":"both","format":"tsv",["nth":N,]"hits":N,"candidates":C,
//    "sha256":"...","version":"...","seconds":T,"bytes":S[,"output":"NAME"]}
//
// the output's name without its folder, for it sits beside the record, by
// which --merge finds it. A count by units (count_job.h) says its units after
// its format: "road":"sums","units":U,"unit_from":F,"unit_below":G, the
// range (from, below) and candidates being those of the whole job's.
Record RunRecord(const RunIdentity& run, const Written& written, const std::string& output, KNumber nth,
                 KNumber candidates);

// A record read from path into *record; false with *why set (naming
// nothing: the caller names the file) when it cannot be read or is not one.
bool ReadRecord(const std::string& path, Record* record, std::string* why);

} // namespace torvane::range
