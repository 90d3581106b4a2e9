/*
 * Turns an installer's parameter text into an argument vector and runs the installer directly with
 * it. SplitParams reads the text once, building the current word and pushing it at each unquoted
 * blank and at the end. RunInstallerAndWait puts the installer path before those words, spawns the
 * program in its own folder and waits for it. ExitStatusText turns the raw wait status this
 * leaves, or -1 when the wait failed, into text for logs and pages.
 */
#include "install/InstallerProcess.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Spawn.h"

#include <cerrno>
#include <cstring>
#include <sys/wait.h>

namespace ft {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Characters a backslash escapes inside double quotes; before anything else it stays.
bool EscapableInDoubleQuotes(char c)
{
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

} // namespace

bool SplitParams(const std::string& params, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    error.clear();
    std::string word;
    // Whether a word is pushed depends on inWord, not on word being empty, so an empty quoted pair
    // still makes a word: a b '' gives three words, the last one empty.
    bool inWord = false;
    const std::size_t n = params.size();
    for (std::size_t i = 0; i < n; ++i) {
        char c = params[i];
        if (IsBlank(c)) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            auto close = params.find('\'', i + 1);
            if (close == std::string::npos) {
                error = "unbalanced single quote in the parameters";
                words.clear();
                return false;
            }
            // Single quotes copy everything up to the next single quote unchanged, backslashes
            // included.
            word.append(params, i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < n && params[j] != '"'; ++j) {
                // Inside double quotes a backslash is dropped only before dollar, backtick, double
                // quote, backslash or newline; before a b both characters stay, so "a\b" gives
                // a\b.
                if (params[j] == '\\' && j + 1 < n && EscapableInDoubleQuotes(params[j + 1])) {
                    ++j;
                    if (params[j] != '\n') // backslash-newline joins lines
                        word += params[j];
                } else {
                    word += params[j];
                }
            }
            // The inner loop stops at a closing quote, so reaching n means there was none.
            if (j >= n) {
                error = "unbalanced double quote in the parameters";
                words.clear();
                return false;
            }
            inWord = true;
            // i is left on the closing quote, and the loop's ++i steps past it; text right after
            // the quote joins the same word, so "a"b gives ab.
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= n) {
                // A trailing backslash escapes nothing and stays, as in a shell.
                word += c;
                inWord = true;
            } else if (params[i + 1] == '\n') {
                ++i;
            } else {
                word += params[++i];
                inWord = true;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return true;
}

bool RunInstallerAndWait(const std::string& path, const std::string& params, int& exitStatus)
{
    exitStatus = 0;
    std::vector<std::string> argv{path};
    std::vector<std::string> words;
    std::string error;
    if (!SplitParams(params, words, error)) {
        // EINVAL marks bad parameters rather than a system failure; the split's error text is not
        // passed on.
        SetLastSystemError(EINVAL);
        return false;
    }
    argv.insert(argv.end(), words.begin(), words.end());
    SpawnRequest run;
    run.argv = std::move(argv);
    run.program = path;
    // The installer's working directory is the folder that holds it.
    run.workDir = FolderOf(path);
    pid_t pid = -1;
    if (int err = Spawn(run, pid); err != 0) {
        SetLastSystemError(err);
        return false;
    }
    if (!WaitForChild(pid, exitStatus))
        exitStatus = -1;
    return true;
}

std::string ExitStatusText(int waitStatus)
{
    // -1 is the marker for a failed wait and is kept away from the W macros.
    if (waitStatus != -1 && WIFEXITED(waitStatus))
        return "exit code " + std::to_string(WEXITSTATUS(waitStatus));
    if (waitStatus != -1 && WIFSIGNALED(waitStatus)) {
        // sigabbrev_np gives the name without its SIG prefix, or null for an unknown number, in
        // which case only the number is shown.
        const char* name = sigabbrev_np(WTERMSIG(waitStatus));
        return "killed by signal " + std::to_string(WTERMSIG(waitStatus))
            + (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "status unknown";
}

} // namespace ft
