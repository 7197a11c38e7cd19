// The first edition's training command line: the option table, the
// training-set reader's tables and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "editions/first/train_command_line.hpp"

namespace {

// Runs the training option parser and the training-set reader and checks what they leave behind.
// Both publish results through variables in namespace first, so the tests call them and then read
// those variables. File names come back through reference parameters instead, which parsed
// gathers. Failures arrive as train_error, whose show_usage flag separates command line mistakes
// from unreadable data.
struct parsed {
    std::string input, second, model;
};

// Takes the words by value because the parser wants writable char pointers, which point into this
// copy and last only for the call.
parsed parse(std::vector<std::string> words) {
    // The program name must go in before any pointer is taken, since inserting moves the strings.
    words.insert(words.begin(), "train");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    parsed p;
    // The count leaves out the closing null pointer, so two words give 3.
    first::parse_train_options(static_cast<int>(words.size()), argv.data(), p.input, p.second,
                               p.model);
    return p;
}

TEST(FirstTrainOptions, ArgumentsBecomeFields) {
    struct row {
        std::vector<std::string> words;
        int type;
        double cost, epsilon;
        parsed files;
        bool quiet;
    };
    // Expected epsilon when -e is absent for types 0 and 4; type 1 without -e expects 0.00001.
    const double inf = HUGE_VAL;
    const std::vector<row> table = {
        {{"-s", "1", "data", "out"}, 1, 1.0, 0.00001, {"data", "out", "data.model"}, false},
        {{"-e", "0.5", "-s", "2", "a/b/set", "x"}, 2, 1.0, 0.5, {"a/b/set", "x", "set.model"}, false},
        {{"-q", "set", "x"}, 0, 1.0, inf, {"set", "x", "set.model"}, true},
        {{"set", "x", "model"}, 0, 1.0, inf, {"set", "x", "model"}, false},
        {{"-c", "3", "-s", "4", "dir/set"}, 4, 3.0, inf, {"dir/set", "", "set.model"}, false},
        {{"set", "x", "y", "z"}, 0, 1.0, inf, {"set", "x", "set.model"}, false},
    };
    for (const row& r : table) {
        std::string line;
        for (const auto& w : r.words) line += w + " ";
        SCOPED_TRACE(line);
        // Rows share the parser's variables, so order matters: cost 3 from one row must be back at
        // 1 in the next.
        const parsed p = parse(r.words);
        EXPECT_EQ(first::train_solver_type, r.type);
        EXPECT_EQ(first::train_cost, r.cost);
        EXPECT_EQ(first::train_epsilon, r.epsilon);
        EXPECT_EQ(p.input, r.files.input);
        EXPECT_EQ(p.second, r.files.second);
        // The default model name drops the directory: a/b/set gives set.model. A third name
        // replaces it, but with four names the default returns.
        EXPECT_EQ(p.model, r.files.model);
        EXPECT_EQ(first::train_print == &first::print_nothing, r.quiet);
    }
}

TEST(FirstTrainOptions, BadCommandLinesAskForTheUsage) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
        {{"-k", "5", "set", "x"}, "unknown option: -k\n"},
        {{"-s"}, ""},
        {{"-q"}, ""},
        {{}, ""},
        {{"-s", "1"}, ""},
        // A bare "-" has the letter '\0': the message carries that zero byte
        // and still ends with its line end.
        {{"-", "set", "x"}, std::string("unknown option: -\0\n", 19)},
    };
    for (const auto& [words, message] : table) {
        try {
            parse(words);
            ADD_FAILURE() << "accepted " << words.size() << " words";
        } catch (const first::train_error& e) {
            // Compares the full length, so the 19-byte message is checked past its zero byte; the
            // C string comparison below stops there.
            EXPECT_EQ(e.text, message);
            EXPECT_STREQ(e.what(), message.c_str());
            EXPECT_TRUE(e.show_usage);
        }
    }
}

std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // reader opens the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string read_failure(const std::string& path) {
    try {
        first::read_training_set_file(path.c_str());
    } catch (const first::train_error& e) {
        EXPECT_FALSE(e.show_usage);
        return e.what();
    }
    // Matches no expected message, so input wrongly accepted fails the caller's comparison.
    return "read";
}

TEST(FirstTrainingSet, ReadsRowsWithDoubleValues) {
    // The last line has no line end and must still count as a row.
    const std::string path = write_file("train_good", "1 3:0.5 7:1.25\n-1 2:1e300\n+1 9:0.1");
    first::read_training_set_file(path.c_str());
    ASSERT_EQ(first::training_row_count, 3);
    EXPECT_EQ(first::training_max_index, 9);
    const std::vector<std::vector<first::feature_node>> want = {
        {{3, 0.5}, {7, 1.25}}, {{2, 1e300}}, {{9, 0.1}}};
    for (int r = 0; r < 3; ++r) {
        const first::feature_node* node = first::training_rows[r];
        for (const auto& w : want[r]) {
            EXPECT_EQ(node->index, w.index);
            EXPECT_EQ(node->value, w.value);  // 0.1 and 1e300 stay doubles
            ++node;
        }
        // A node with index -1 closes each row, so row 0 takes three nodes for its two pairs.
        EXPECT_EQ(node->index, -1);
        if (r + 1 < 3) {
            EXPECT_EQ(node + 1, first::training_rows[r + 1]);  // rows back to back
        }
    }

    // A second read replaces the first set.
    first::read_training_set_file(write_file("train_small", "1 4:2\n").c_str());
    EXPECT_EQ(first::training_row_count, 1);
    // Falls from 9 to 4, so the maximum is not carried over between reads.
    EXPECT_EQ(first::training_max_index, 4);
    EXPECT_EQ(first::training_rows[0][0].value, 2.0);
}

TEST(FirstTrainingSet, FailuresNameTheFileOrTheLine) {
    EXPECT_EQ(read_failure(::testing::TempDir() + "no_such_training_file"),
              "can't open input file " + ::testing::TempDir() + "no_such_training_file\n");
    const std::vector<std::pair<std::string, std::string>> table = {
        {"1 3:0.5\n1 5:1 3:2\n", "Wrong input format at line 2\n"},
        {"1 3:0.5\n\n", "Wrong input format at line 2\n"},
        {"x 3:0.5\n", "Wrong input format at line 1\n"},
        {"1 3:0.5\n1\n1 4:1\n", "Wrong input format at line 2\n"},  // no pairs
        {"1 0:2\n", "Wrong input format at line 1\n"},
        {"1 3:0.5x\n", "Wrong input format at line 1\n"},
    };
    for (const auto& [text, message] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_failure(write_file("train_bad", text)), message);
        EXPECT_EQ(first::training_row_count, 0);
        EXPECT_TRUE(first::training_rows.empty());
    }
}

}  // namespace
