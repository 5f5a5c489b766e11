// zelmar_mkdb OUT IN1.sql [IN2.sql ...]
//
// Builds a template database: a fresh SQLite file written under OUT + ".tmp", the scripts run
// in the given order inside one transaction, the file renamed to OUT only when every statement
// succeeded. Double-quoted string literals are switched off, as on every connection of the
// programs, so a script that would rely on them fails here. Any error names the script and the
// line of the failing statement and ends with exit status 1.

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int lineOf(const std::string& text, std::size_t offset)
{
    int line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        line += text[i] == '\n';
    return line;
}

// Offset of the first character after blanks and "--" comments: the statement's own line.
std::size_t statementStart(const std::string& text, std::size_t offset)
{
    while (offset < text.size()) {
        if (text.compare(offset, 2, "--") == 0)
            offset = text.find('\n', offset) == std::string::npos ? text.size() : text.find('\n', offset);
        else if (std::isspace(static_cast<unsigned char>(text[offset])))
            ++offset;
        else
            break;
    }
    return offset;
}

// Runs every statement of one script; throws with script name and line on the first failure.
void runScript(sqlite3* db, const fs::path& path)
{
    const std::string text = readFile(path);
    const char* begin = text.c_str();
    const char* tail = begin;
    while (*tail) {
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        const std::size_t offset = static_cast<std::size_t>(tail - begin);
        if (sqlite3_prepare_v2(db, tail, -1, &stmt, &next) != SQLITE_OK)
            throw std::runtime_error(
                path.string() + ":" + std::to_string(lineOf(text, offset)) + ": " + sqlite3_errmsg(db));
        if (stmt) {
            const std::size_t start = statementStart(text, offset);
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) { }
            sqlite3_finalize(stmt);
            if (rc != SQLITE_DONE)
                throw std::runtime_error(
                    path.string() + ":" + std::to_string(lineOf(text, start)) + ": " + sqlite3_errmsg(db));
        }
        tail = next;
    }
}

void exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(std::string(sql) + ": " + message);
    }
}

void build(const fs::path& out, const std::vector<fs::path>& scripts)
{
    if (out.has_parent_path())
        fs::create_directories(out.parent_path());
    fs::path tmp = out;
    tmp += ".tmp";
    fs::remove(tmp);
    fs::path journal = tmp;
    journal += "-journal";
    fs::remove(journal);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + tmp.string() + ": " + message);
    }
    try {
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        exec(db, "PRAGMA foreign_keys = OFF");
        exec(db, "BEGIN");
        for (const fs::path& script : scripts)
            runScript(db, script);
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_close(db);
        fs::remove(tmp);
        throw;
    }
    if (sqlite3_close(db) != SQLITE_OK)
        throw std::runtime_error("cannot close " + tmp.string());
    fs::rename(tmp, out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.mdb IN.sql [IN.sql ...]\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> scripts(argv + 2, argv + argc);
    try {
        build(argv[1], scripts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelmar_mkdb: %s\n", e.what());
        return 1;
    }
    return 0;
}
