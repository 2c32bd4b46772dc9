/*
 * Checks which command lines count as batch runs and what options their arguments turn into. The
 * first test passes through IsBatch, which builds the argc and argv that main would receive, while
 * the second gives ParseBatchArguments a plain list without the program name. The results are
 * judged by return values, option fields and the EBatchUsage exception.
 */
#include "app/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// The list is taken by value because argv needs writable char pointers; they point into these
// strings, so the list must not change before the call returns.
bool IsBatch(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    // As for main, argv ends in a null pointer that argc does not count.
    argv.push_back(nullptr);
    return IsBatchInvocation(static_cast<int>(args.size()), argv.data());
}

// Without --output, --help or --version the desktop program starts as before.
TEST(Batch, InvocationIsRecognisedByItsOptions) {
    // An option counts by its whole name or its name followed by "=", so --helpme and --outputs do
    // not match, and after "--" even --output is a file name.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"quireon-varu"}, false},
        {{"quireon-varu", "photo.jpg"}, false},
        {{"quireon-varu", "--output", "a.pdf", "b.jpg"}, true},
        {{"quireon-varu", "b.jpg", "--output=a.pdf"}, true},
        {{"quireon-varu", "--help"}, true},
        {{"quireon-varu", "--version"}, true},
        {{"quireon-varu", "--paper", "a4"}, false},
        {{"quireon-varu", "--helpme"}, false},
        {{"quireon-varu", "--outputs"}, false},
        {{"quireon-varu", "--", "--output"}, false},
        {{"quireon-varu", "-platform", "offscreen"}, false},
    };
    for (const auto& [args, batch] : cases) {
        EXPECT_EQ(IsBatch(args), batch) << args.back();
    }
}

TEST(Batch, ArgumentsBecomeOptions) {
    const BatchOptions defaults = ParseBatchArguments({"--output", "a.pdf", "x.jpg"});
    EXPECT_EQ(defaults.PaperIndex, 4); // Letter portrait
    // Only the sum of the four margins is checked here, not how it is shared out.
    EXPECT_EQ(defaults.MarginTop + defaults.MarginLeft + defaults.MarginRight +
                  defaults.MarginBottom,
              40);
    EXPECT_FALSE(defaults.PageNumbers || defaults.Clean || defaults.Quiet);
    EXPECT_EQ(defaults.Rotate, 0);

    const BatchOptions o = ParseBatchArguments(
        {"--landscape", "a.jpg", "--paper", "B5", "--margins=1,2,3,60", "--rotate", "ccw",
         "--clean", "--page-numbers", "--quiet", "--output=out.pdf", "--", "--b.jpg"});
    // B5 portrait is 2 and landscape adds 1, giving 3 although --landscape comes before --paper.
    EXPECT_EQ(o.PaperIndex, 3);
    EXPECT_EQ(o.MarginTop, 1);
    EXPECT_EQ(o.MarginLeft, 2);
    EXPECT_EQ(o.MarginRight, 3);
    EXPECT_EQ(o.MarginBottom, 60);
    EXPECT_EQ(o.Rotate, -1);
    EXPECT_TRUE(o.Clean && o.PageNumbers && o.Quiet);
    EXPECT_EQ(o.Output, "out.pdf");
    EXPECT_EQ(o.Files, (std::vector<std::string>{"a.jpg", "--b.jpg"}));

    const std::vector<std::pair<std::string, int>> papers = {
        {"a4", 0}, {"b5", 2}, {"letter", 4}, {"legal", 6}};
    for (const auto& [name, index] : papers) {
        EXPECT_EQ(ParseBatchArguments({"--paper", name, "--output", "o", "f"}).PaperIndex, index);
        // Each landscape entry directly follows its portrait one, as in legal 6 and 7.
        EXPECT_EQ(
            ParseBatchArguments({"--paper", name, "--landscape", "--output", "o", "f"}).PaperIndex,
            index + 1);
    }
    // --help needs nothing else.
    EXPECT_TRUE(ParseBatchArguments({"--help"}).Help);
    EXPECT_THROW(ParseBatchArguments({"--margin", "-3", "--output", "o", "f"}), EBatchUsage);
    EXPECT_THROW(ParseBatchArguments({"--paper", "a4", "f.jpg"}), EBatchUsage); // no --output
}

} // namespace
} // namespace qv
