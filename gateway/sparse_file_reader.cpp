/*
 * Does the untyped work behind the reader templates: fetching lines of any length, cutting tokens,
 * counting what a file needs and converting numbers strictly. Tokens are cut in place in the line
 * buffer, so they hold only until the next line is read. The counting pass and the parsing pass
 * each walk the stream once through the same buffer.
 */
#include "gateway/sparse_file_reader.hpp"

#include <cstdint>
#include <limits>

namespace sparse {

char* read_line(std::FILE* stream, char** line, int* max_line_len) {
    int c = std::getc(stream);
    if (c == EOF) return nullptr;
    int length = 0;
    for (;;) {
        // A buffer of size s holds s - 1 characters and the closing zero.
        if (length + 1 >= *max_line_len) {
            // Tested before doubling, since the doubled size must still fit an int.
            if (*max_line_len > std::numeric_limits<int>::max() / 2) throw std::bad_alloc();
            const int grown = *max_line_len * 2;
            // The result is kept apart until checked: when realloc fails, *line still owns the old
            // buffer and its owner can free it.
            char* bigger = static_cast<char*>(std::realloc(*line, static_cast<std::size_t>(grown)));
            if (bigger == nullptr) throw std::bad_alloc();
            *line = bigger;
            *max_line_len = grown;
        }
        (*line)[length++] = static_cast<char>(c);
        if (c == '\n') break;
        c = std::getc(stream);
        // A last line without a line end is still returned; the next call then reports the end.
        if (c == EOF) break;
    }
    (*line)[length] = '\0';
    return *line;
}

namespace sparse_file_detail {

char* next_token(char*& cursor, const char* separators) {
    char* start = cursor + std::strspn(cursor, separators);
    if (*start == '\0') {
        cursor = start;
        return nullptr;
    }
    char* end = start + std::strcspn(start, separators);
    if (*end != '\0') {
        *end = '\0';
        cursor = end + 1;
    } else {
        cursor = end;
    }
    return start;
}

bool count_lines_and_tokens(std::FILE* stream, line_buffer& line, int* lines,
                            std::size_t* nodes) {
    std::size_t counted = 0;  // C: tokens after the labels, plus one per line
    int line_count = 0;
    while (line.next(stream) != nullptr) {
        if (line_count == std::numeric_limits<int>::max()) return false;
        char* cursor = line.text;
        next_token(cursor, " \t");  // the label
        // For "1 1:0.5 3:2" the tokens counted are 2, so counted becomes 3 and nodes 4, while the
        // parser fills 3 slots.
        for (;;) {
            const char* token = next_token(cursor, " \t");
            if (token == nullptr || token[0] == '\n') break;
            ++counted;
        }
        ++counted;
        ++line_count;
    }
    // A null line means either the end or a read error; only ferror tells them apart.
    if (std::ferror(stream)) return false;
    *lines = line_count;
    *nodes = counted + static_cast<std::size_t>(line_count);
    return true;
}

bool parse_label(char* token) {
    if (token == nullptr) return false;
    char* end = nullptr;
    std::strtol(token, &end, 10);
    return end != token;
}

bool parse_index(char* token, long previous, std::int32_t* index) {
    char* end = nullptr;
    // strtol sets errno on a range error but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    const long v = std::strtol(token, &end, 10);
    if (end == token || errno != 0 || *end != '\0' || v <= previous ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    *index = static_cast<std::int32_t>(v);
    return true;
}

bool parse_value(char* token, double* value) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(token, &end);
    // Whitespace may follow because tokens are split at blanks and tabs only, so a line's last
    // value keeps its line end.
    if (end == token || errno != 0 ||
        (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))))
        return false;
    *value = v;
    return true;
}

}  // namespace sparse_file_detail
}  // namespace sparse
