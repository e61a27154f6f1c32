// qvsymdb: writes the sampler's symbol database, "symbols.db", from an ELF
// file's symbol table and line table.
//
//   qvsymdb -o symbols.db [program.elf]
//
// Tables: functions(name, low) for every function symbol, files(id, path)
// for every source file of the line table and lines(file_id, lineno, low)
// for every row of it. "low" is a start address as an unsigned 32-bit
// value. Without an ELF file the tables are made with no rows. All values
// go into the database as bound parameters.
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// Builds a new SQLite file under a temporary name and fills it in one transaction from an ELF
// file's function symbols and DWARF line rows. The main function opens the database and the ELF
// file, then passes both handles to addFunctions and addLines, which prepare their own inserts and
// step them through run. A false result from either skips the commit, and the temporary file is
// removed. Only a committed and closed database is renamed to the output path.
const char* const kSchema =
    "CREATE TABLE functions (name TEXT NOT NULL, low INTEGER NOT NULL);"
    "CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE lines (file_id INTEGER NOT NULL, lineno INTEGER NOT NULL, low INTEGER NOT NULL);"
    "CREATE INDEX functions_low ON functions(low);"
    "CREATE INDEX lines_low ON lines(low);";

// Returns 1 so that a caller can print the message and give the exit status in one statement; a
// null detail also drops the colon.
int fail(const char* what, const char* detail)
{
    std::fprintf(stderr, "qvsymdb: %s%s%s\n", what, detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
    return 1;
}

// Finalizes its statement when the scope ends, on early returns too, so none is left open when
// main closes the database. Finalizing a null pointer does nothing, which covers a failed prepare.
struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

// Steps an insert once and makes it ready for the next row. The step result is kept first because
// it decides success, and the bindings are cleared separately because a reset leaves them in
// place.
bool run(sqlite3_stmt* s)
{
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc == SQLITE_DONE;
}

bool addFunctions(Elf* elf, sqlite3* db)
{
    Statement insert;
    if (sqlite3_prepare_v2(db, "INSERT INTO functions (name, low) VALUES (?, ?);", -1, &insert.s, nullptr) != SQLITE_OK)
        return false;
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
        GElf_Shdr header;
        // Only the full symbol table is read; a dynamic symbol table has another section type and
        // is passed over.
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || header.sh_entsize == 0) continue;
        const size_t count = header.sh_size / header.sh_entsize;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym symbol;
            if (gelf_getsym(data, int(i), &symbol) == nullptr) continue;
            // An undefined symbol is a reference to a function that lives elsewhere, so it has no
            // start address here.
            if (GELF_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF) continue;
            // For a symbol table, sh_link is the section index of the string table that holds its
            // names.
            const char* name = elf_strptr(elf, header.sh_link, symbol.st_name);
            if (name == nullptr || *name == '\0') continue;
            // The Thumb bit is not part of the address.
            const uint32_t low = uint32_t(symbol.st_value) & ~1u;
            sqlite3_bind_text(insert.s, 1, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert.s, 2, sqlite3_int64(low));
            if (!run(insert.s)) return false;
        }
    }
    return true;
}

bool addLines(Elf* elf, sqlite3* db)
{
    Dwarf* dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    if (dwarf == nullptr) return true;  // no debugging information: no lines
    Statement file, line;
    bool ok = sqlite3_prepare_v2(db, "INSERT INTO files (id, path) VALUES (?, ?);", -1, &file.s, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO lines (file_id, lineno, low) VALUES (?, ?, ?);", -1, &line.s,
                                 nullptr) == SQLITE_OK;
    // Maps each path to its row id in files, so a path shared by several units is inserted once,
    // as the UNIQUE column demands.
    std::map<std::string, int64_t> ids;
    Dwarf_Off offset = 0, next = 0;
    size_t headerSize = 0;
    while (ok && dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        // The offset is that of the unit's header; its first DIE follows directly after it.
        if (dwarf_offdie(dwarf, offset + headerSize, &unit) != nullptr) {
            Dwarf_Lines* rows = nullptr;
            size_t count = 0;
            if (dwarf_getsrclines(&unit, &rows, &count) == 0) {
                for (size_t i = 0; ok && i < count; ++i) {
                    Dwarf_Line* row = dwarf_onesrcline(rows, i);
                    Dwarf_Addr address = 0;
                    int number = 0;
                    bool end = false;
                    if (row == nullptr || dwarf_lineaddr(row, &address) != 0 || dwarf_lineno(row, &number) != 0)
                        continue;
                    // An end-of-sequence row gives the first address past the code, so it belongs
                    // to no source line.
                    if (dwarf_lineendsequence(row, &end) == 0 && end) continue;
                    const char* path = dwarf_linesrc(row, nullptr, nullptr);
                    if (path == nullptr) continue;
                    // The size is taken before the insertion, so the first path gets 1 and the
                    // next new one 2; a known path keeps its id and added is false.
                    auto [it, added] = ids.emplace(path, int64_t(ids.size() + 1));
                    if (added) {
                        sqlite3_bind_int64(file.s, 1, it->second);
                        sqlite3_bind_text(file.s, 2, path, -1, SQLITE_TRANSIENT);
                        ok = run(file.s);
                    }
                    sqlite3_bind_int64(line.s, 1, it->second);
                    sqlite3_bind_int(line.s, 2, number);
                    sqlite3_bind_int64(line.s, 3, sqlite3_int64(uint32_t(address)));
                    // Skipped when the file insert failed, so no line row refers to a missing
                    // file.
                    ok = ok && run(line.s);
                }
            }
        }
        offset = next;
    }
    dwarf_end(dwarf);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* output = nullptr;
    const char* input = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A trailing -o without a value falls through to the usage message, since the input branch
        // refuses a leading dash.
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (input == nullptr && argv[i][0] != '-')
            input = argv[i];
        else
            return fail("usage: qvsymdb -o symbols.db [program.elf]", nullptr);
    }
    if (output == nullptr) return fail("usage: qvsymdb -o symbols.db [program.elf]", nullptr);

    const std::string temp = std::string(output) + ".tmp";
    // A leftover from an interrupted run would already hold the tables and make the schema fail.
    std::remove(temp.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(temp.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed.
        sqlite3_close(db);
        return fail("cannot create", temp.c_str());
    }
    // One transaction around the schema and all rows spares a separate commit for each insert.
    bool ok = sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok && input != nullptr) {
        // libelf requires this call before elf_begin.
        elf_version(EV_CURRENT);
        const int fd = open(input, O_RDONLY);
        if (fd < 0) {
            sqlite3_close(db);
            std::remove(temp.c_str());
            return fail("cannot open", input);
        }
        Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
        if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) {
            ok = false;
            fail("not an ELF file", input);
        } else {
            ok = addFunctions(elf, db) && addLines(elf, db);
        }
        // The descriptor stays open until libelf is done with it, as section data may be read on
        // demand.
        if (elf != nullptr) elf_end(elf);
        close(fd);
    }
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closing without a commit rolls the transaction back; it also comes before the rename so that
    // SQLite no longer holds the file.
    sqlite3_close(db);
    if (!ok || std::rename(temp.c_str(), output) != 0) {
        std::remove(temp.c_str());
        return fail("cannot write", output);
    }
    return 0;
}
