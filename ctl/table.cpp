// The commands of vornctl, declared once: synopsis, help and handler side by side.
#include <array>
#include <cstdint>

#include "ctl/args.h"
#include "ctl/commands.h"

namespace vornctl {

namespace {

using O = Operands;

// A row holds, in order, the name, the synopsis, the least and most operands, how the file is
// opened, the kind of operands, the command's own options, the one-line and the long help, and the
// handler. The counts leave out FILE: demo takes a FILE yet has 0, 0, and put has 2 for KEY and
// VALUE. SIZE_MAX stands for no upper limit. Handlers lean on the minimum: cmdGet calls
// names.back() and cmdPut ops.back() with no test for an empty list, so lowering it breaks them. A
// new row needs the array size raised too, or the initializer does not compile; a size too large
// leaves an empty last row.
constexpr std::array<CommandSpec, 16> kCommands{{
    {"dump", "[NAME...]", 0, SIZE_MAX, Opens::Read, O::Names, kOptDecode,
     "the tree, or the bucket or pair at the path, as JSON",
     "Writes the whole tree, or the bucket or pair at the path, as one JSON object and a\n"
     "line feed. Text is written as text; a name or value that is not UTF-8 (or starts\n"
     "with a NUL byte) as \"\\u0000\" followed by the hexadecimal of its bytes. With --hex\n"
     "every key and value is hexadecimal. Pairs at the top level are written beside the\n"
     "buckets.\n"
     "  --decode   for people, not for load: each pair as a block, a line with its path\n"
     "             and its decoded form (as in vornview, the config file's decoders\n"
     "             included), the decoded text, a blank line. Not a lossless form.\n"
     "  vornctl dump shop.vorn fruit\n",
     cmdDump},
    {"load", "[NAME...]", 0, SIZE_MAX, Opens::Write, O::Names, kOptLoad,
     "create buckets and pairs from JSON on standard input",
     "Reads one JSON object (or with --hex the hex form) from standard input and creates\n"
     "the buckets (objects) and pairs (strings) it describes, in one transaction. With a\n"
     "path the document goes into that bucket, created if missing. Existing buckets are\n"
     "merged into, pairs overwritten.\n"
     "  --any          any JSON object: numbers, true, false, null and arrays become pairs\n"
     "                 holding their JSON text as written\n"
     "  --jsonl        JSON Lines into the BUCKET named: a pair per line, the line its value\n"
     "  --key FIELD    with --jsonl: the key is the line's field FIELD, not its number\n"
     "  vornctl dump old.vorn | vornctl load new.vorn\n"
     "  npm view react --json | vornctl load --any npm.vorn react\n"
     "  vornctl load --jsonl --key id events.vorn log < events.jsonl\n",
     cmdLoad},
    {"get", "[NAME...] KEY", 1, SIZE_MAX, Opens::Read, O::NamesKey, kOptDecode,
     "the value's raw bytes",
     "Writes the value of the pair KEY in the bucket at the path (at the top level without\n"
     "one) as its raw bytes; with --hex or --value-hex as hexadecimal and a line feed.\n"
     "  --decode        the value decoded for people, as vornview shows it: the form the\n"
     "                  config file names for the path, else the first that decodes it\n"
     "                  (JSON, text, msgpack, cbor, protobuf, gzip, zlib, zstd, lz4,\n"
     "                  snappy, time, int, uuid, hex). Not a lossless form; notes go to\n"
     "                  standard error.\n"
     "  --decode=FORM   that form, or status 1 when the value is not of it\n"
     "  vornctl get shop.vorn fruit apple\n",
     cmdGet},
    {"put", "[NAME...] KEY VALUE", 2, SIZE_MAX, Opens::Write, O::NamesKeyValue, kOptParents,
     "set a pair; VALUE - reads standard input",
     "Sets the pair KEY to VALUE in the bucket at the path (at the top level without one).\n"
     "A VALUE of - reads standard input.\n"
     "  -p   create missing buckets on the way\n"
     "  vornctl put -p shop.vorn veg roots carrot orange\n",
     cmdPut},
    {"delete", "NAME...", 1, SIZE_MAX, Opens::Write, O::NamesKey, kOptPrefix | kOptRange,
     "remove a pair, a bucket with all it holds, or a range",
     "Removes the pair or the bucket (with everything in it) at the path.\n"
     "  --prefix P FILE BUCKET...       every item of BUCKET whose name starts with P\n"
     "  --range FROM TO FILE BUCKET...  every item from FROM up to, not including, TO\n"
     "Items are pairs and nested buckets; one transaction; prints how many went. With\n"
     "--hex or --key-hex, P, FROM and TO are hexadecimal.\n"
     "  vornctl delete --prefix session: app.vorn cache\n",
     cmdDelete},
    {"rename", "NAME... NEWNAME", 2, SIZE_MAX, Opens::Write, O::Rename, 0,
     "give a bucket or a pair a new name",
     "Gives the bucket (with its subtree) or the pair at the path the name NEWNAME in the\n"
     "same bucket, in one transaction. A name already taken is refused.\n"
     "  vornctl rename shop.vorn fruit kiwi kiwifruit\n",
     cmdRename},
    {"mkbucket", "NAME...", 1, SIZE_MAX, Opens::Write, O::Names, kOptParents, "create a bucket",
     "Creates the bucket at the path.\n"
     "  -p   create missing parents; a bucket that exists is no error\n"
     "  vornctl mkbucket -p shop.vorn archive 2024\n",
     cmdMkbucket},
    {"ls", "[NAME...]", 0, SIZE_MAX, Opens::Read, O::Names, 0,
     "the names at that level, buckets marked with /",
     "Lists the names in the bucket at the path (at the top level without one), one a\n"
     "line, buckets with a trailing /. Names are escaped as in dump; with --hex (or for the\n"
     "keys of pairs --key-hex) hexadecimal.\n"
     "  vornctl ls shop.vorn fruit\n",
     cmdLs},
    {"check", "", 0, 0, Opens::Read, O::Names, 0,
     "the full consistency check; status 4 for problems found",
     "Checks the whole file, read-only, from its bytes, so also a file the other commands\n"
     "refuse; prints every finding (warnings marked), or ok. Status 4 for any finding;\n"
     "with --quiet (-q) nothing is printed and only the status is set.\n"
     "  vornctl check shop.vorn\n",
     cmdCheck},
    {"info", "[BUCKET...]", 0, SIZE_MAX, Opens::Read, O::Names, kOptBuckets,
     "pages, fill and counts",
     "The file's figures, from its bytes (also of a file the other commands refuse); with\n"
     "a path, the figures of that bucket and all it holds, read through the engine.\n"
     "  --buckets   a table of every bucket, one a line\n"
     "  vornctl info shop.vorn fruit\n",
     cmdInfoAny},
    {"diff", "OTHER [BUCKET...]", 1, SIZE_MAX, Opens::Pair, O::PathNames, kOptDiff,
     "what differs between FILE and OTHER; status 1 if anything",
     "Walks both files (or the bucket at the path in each) side by side in key order and\n"
     "prints a line per difference: - PATH only in FILE, + PATH only in OTHER, ~ PATH a\n"
     "value changed (with both sizes), ! PATH a bucket in one and a pair in the other;\n"
     "a bucket's path ends in /. Exit status as diff and cmp have it: 0 equal, 1\n"
     "different, 2 trouble (a usage error, a file that cannot be read).\n"
     "  --values   the values too, after < (FILE) and > (OTHER)\n"
     "  --json     a JSON object per difference, for scripts\n"
     "  --stat     the counts only\n"
     "  vornctl diff backup.vorn shop.vorn fruit\n",
     cmdDiff},
    {"du", "[BUCKET...]", 0, SIZE_MAX, Opens::Read, O::Names, kOptDu,
     "where the bytes go: the size of each bucket from its pages",
     "Prints the bytes of the pages each bucket holds (its tree, the buckets below it;\n"
     "an inline bucket its bytes in its parent's page), one line per bucket to --depth\n"
     "levels below the file's top level, or below each BUCKET named, the deepest first,\n"
     "then the pairs' own pages; for the whole file also the free, pending, meta and\n"
     "free-list pages and the file's size, which the lines above it add up to.\n"
     "  --depth N        levels of buckets listed (default 1; 0: the totals only)\n"
     "  --sort size|name  the largest first, or in key order (the default)\n"
     "  -h               sizes in KiB, MiB, GiB (--help is the help)\n"
     "  --json           one JSON object with every figure, for scripts\n"
     "  vornctl du -h --depth 2 shop.vorn\n",
     cmdDu},
    {"compact", "DST", 1, 1, Opens::Copy, O::Path, 0,
     "write a copy without free pages to the new file DST",
     "Writes the new file DST (which must not exist) holding the same tree, packed. FILE\n"
     "is only read.\n"
     "  vornctl compact shop.vorn shop-small.vorn\n",
     cmdCompact},
    {"demo", "", 0, 0, Opens::NewFile, O::Names, 0, "create a sample database in the new file FILE",
     "Creates a sample database in FILE, which must not exist.\n"
     "  vornctl demo demo.vorn\n",
     cmdDemo},
    {"completion", "SHELL", 1, 1, Opens::None, O::Names, 0,
     "the completion script for bash, zsh or fish",
     "Prints the script that completes vornctl's commands, options and the names in the\n"
     "file named on the line, for SHELL: bash, zsh or fish. make install puts them where\n"
     "each shell looks.\n"
     "  source <(vornctl completion bash)\n",
     cmdCompletion},
    {"help", "[COMMAND]", 0, 1, Opens::None, O::Names, 0, "this text, or a command's help",
     "Prints the usage, or the help of COMMAND.\n"
     "  vornctl help dump\n",
     cmdHelp},
}};

}  // namespace

// The table has internal linkage, so this view is how other files reach it. The span owns nothing,
// but the array it refers to is static and constant, so callers may keep the span, or pointers to
// its rows, for the life of the process. Rows come in the order written above, and moving one
// changes the order a caller sees when it iterates.
std::span<const CommandSpec> commands() {
    // The array converts to a span that carries its length, so callers follow the table's size
    // without a count of their own.
    return kCommands;
}

}  // namespace vornctl
