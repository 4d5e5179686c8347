/*
 * Reads the record files and converts between bytes and the text forms used in them: hex,
 * fingerprints and pattern rules. ReadVectorRecords splits lines into words, RecordField picks a
 * named word, and FromHex or PatternBytes turns its value into bytes. The writing functions give
 * text without blanks, so each value stays one word when it is read back.
 */
#include "support/vector_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

std::vector<std::vector<std::string>> ReadVectorRecords(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> record;
        for (std::string word; words >> word;) record.push_back(word);
        // A line of blanks alone passes the empty check above but yields no words.
        if (!record.empty()) records.push_back(record);
    }
    return records;
}

std::string ToHex(const std::uint8_t* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    // Bad input and an empty string both give an empty vector, so the result alone does not tell
    // them apart.
    if (hex.size() % 2 != 0) return {};
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]);
        int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::uint64_t Fnv1a64(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        // The xor comes before the multiplication, as FNV-1a requires; the product wraps modulo
        // 2^64. With no bytes the result is the starting value.
        h ^= data[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string Fnv1a64Hex(const std::uint8_t* data, std::size_t size) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(Fnv1a64(data, size)));
    return digits;
}

bool RecordField(const std::vector<std::string>& record, const std::string& name, std::string& value) {
    // The "=" is part of the prefix, so the name "in" does not match a word such as "input=5". The
    // first match wins, and `value` is left alone when there is none.
    const std::string prefix = name + "=";
    for (const std::string& word : record) {
        if (word.compare(0, prefix.size(), prefix) == 0) {
            value = word.substr(prefix.size());
            return true;
        }
    }
    return false;
}

std::string PatternRule(unsigned multiplier, unsigned addend, std::size_t length) {
    return "pattern(i*" + std::to_string(multiplier) + "+" + std::to_string(addend) + "," +
           std::to_string(length) + ")";
}

// Parses the rule, then writes it again and compares: sscanf would also take "pattern(i*07+3,5)",
// but that comes back as "i*7" and is refused. `bytes` is changed only on success.
bool PatternBytes(const std::string& rule, std::vector<std::uint8_t>& bytes) {
    unsigned multiplier = 0, addend = 0;
    unsigned long long length = 0;
    // Set by %n, which sscanf reaches only after the closing bracket and does not count in its
    // result; it stays 0 if the bracket is missing and falls short of the size if text follows.
    int end = 0;
    if (std::sscanf(rule.c_str(), "pattern(i*%u+%u,%llu)%n", &multiplier, &addend, &length, &end) != 3 ||
        static_cast<std::size_t>(end) != rule.size())
        return false;
    // The rule writes what it means; a form the writer would not produce is refused.
    if (rule != PatternRule(multiplier, addend, static_cast<std::size_t>(length))) return false;
    bytes.resize(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * multiplier + addend) % 256);
    return true;
}
