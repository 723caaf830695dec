// completion: the scripts that let bash, zsh and fish complete vornctl's command lines.
// Commands come from the command table, so a script never lags behind the program; the
// names in a file are asked of vornctl itself (ls), within a time limit, at completion.
#include <string>
#include <string_view>

#include "ctl/common.h"
#include "text/quote.h"

namespace vornctl {

namespace {

struct OptionHelp {
    std::string_view name;  // without dashes
    bool value;             // takes a value: nothing is offered for it
    std::string_view help;
};

constexpr OptionHelp kOptionHelp[] = {
    {"timeout", true, "how long to wait for the lock"},
    {"hex", false, "names, keys and values as hexadecimal"},
    {"key-hex", false, "the key as hexadecimal"},
    {"value-hex", false, "the value as hexadecimal"},
    {"help", false, "the usage, or the command's help"},
    {"version", false, "the version"},
    {"progress", false, "a progress line on standard error"},
    {"quiet", false, "no progress line; check prints nothing"},
    {"p", false, "create missing buckets"},
    {"prefix", true, "delete: the items whose names start so"},
    {"range", true, "delete: the items from FROM up to TO"},
    {"buckets", false, "info: a table of every bucket"},
    {"any", false, "load: any JSON"},
    {"jsonl", false, "load: JSON Lines, a pair per line"},
    {"key", true, "load --jsonl: the field that is the key"},
    {"values", false, "diff: the values too"},
    {"json", false, "diff, du: JSON for scripts"},
    {"stat", false, "diff: the counts only"},
    {"depth", true, "du: levels of buckets listed"},
    {"sort", true, "du: size or name"},
};

std::string dashed(std::string_view name) {
    return (name.size() == 1 || name == "timeout" ? "-" : "--") + std::string(name);
}

std::string commandNames() {
    std::string s;
    for (const CommandSpec& c : commands()) {
        if (!s.empty()) s += ' ';
        s += c.name;
    }
    return s;
}

std::string optionWords() {
    std::string s;
    for (const OptionHelp& o : kOptionHelp) {
        if (!s.empty()) s += ' ';
        s += dashed(o.name);
    }
    return s + " -h -q --";
}

// The words of options that take values, as a shell case pattern: one value, and two.
std::string valuePattern(bool two) {
    std::string s;
    for (const OptionHelp& o : kOptionHelp) {
        if (!o.value || (o.name == "range") != two) continue;
        if (!s.empty()) s += '|';
        s += "-" + std::string(o.name) + "|--" + std::string(o.name);
    }
    return s;
}

// Between single quotes, for bash and zsh.
std::string sq(std::string_view s) {
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

// Between single quotes, for fish (which takes \' and \\ there).
std::string fishQuote(std::string_view s) {
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "'";
}

// The state of the line before the word being completed, in POSIX shell (bash and zsh
// share it): cmd, file, ops, and skip (values of an option still to come). Words are
// taken from the array named WORDS, from FIRST up to before LAST.
std::string scanLoop(std::string_view word) {
    std::string s;
    s += "    local cmd='' file='' w\n";
    s += "    local -a ops=()\n";
    s += "    local skip=0 noopt=0 havefile=0\n";
    s += "    for ((i = FIRST; i < LAST; i++)); do\n";
    s += "        w=" + std::string(word) + "\n";
    s += "        if ((skip > 0)); then ((skip--)); continue; fi\n";
    s += "        if ((havefile)); then ops+=(\"$w\"); continue; fi\n";
    s += "        if ((!noopt)) && [[ $w == -?* ]]; then\n";
    s += "            case $w in\n";
    s += "                --) noopt=1 ;;\n";
    s += "                " + valuePattern(false) + ") skip=1 ;;\n";
    s += "                " + valuePattern(true) + ") skip=2 ;;\n";
    s += "            esac\n";
    s += "            continue\n";
    s += "        fi\n";
    s += "        if [[ -z $cmd ]]; then cmd=$w; continue; fi\n";
    s += "        if [[ $cmd == help || $cmd == completion ]]; then ops+=(\"$w\"); continue; fi\n";
    s += "        file=$w; havefile=1\n";
    s += "    done\n";
    return s;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Asks vornctl for the names in the bucket at a path: read-only, a short wait for the
// lock, the whole call cut off after two seconds (a file on a hung mount, a FIFO). Names
// shown with escapes are left out: what is shown is not what is to be typed.
constexpr std::string_view kNamesFunction =
    "_vornctl_names() {\n"
    "    local t=()\n"
    "    command -v timeout >/dev/null 2>&1 && t=(timeout 2)\n"
    "    \"${t[@]}\" vornctl -timeout 300ms ls -- \"$@\" 2>/dev/null | while IFS= read -r n; do\n"
    "        [[ $n == *\\\\* ]] && continue\n"
    "        printf '%s\\n' \"${n%/}\"\n"
    "    done\n"
    "}\n";

// bash hands the words over as typed, quotes and backslashes included: `my\ bucket` and
// 'my bucket' name the bucket "my bucket". Without eval, so nothing typed is run.
constexpr std::string_view kDequoteFunction = R"(_vornctl_dequote() {
    local s=$1 out='' q='' c i
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        if [[ $q == "'" ]]; then
            [[ $c == "'" ]] && q='' || out+=$c
        elif [[ $c == \\ ]]; then
            ((i++))
            c=${s:i:1}
            [[ $q == '"' && $c != [\"\\\$\`] ]] && out+=\\
            out+=$c
        elif [[ $c == "'" && -z $q ]]; then
            q="'"
        elif [[ $c == '"' ]]; then
            [[ -z $q ]] && q='"' || q=''
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}
)";

std::string bashScript() {
    std::string s = "# bash completion for vornctl (vornctl completion bash)\n";
    s += kNamesFunction;
    s += kDequoteFunction;
    s += "_vornctl() {\n";
    s += "    local cur i\n";
    s += "    cur=$(_vornctl_dequote \"${COMP_WORDS[COMP_CWORD]}\")\n";
    std::string loop = scanLoop("$(_vornctl_dequote \"${COMP_WORDS[i]}\")");
    replaceAll(loop, "FIRST", "1");
    replaceAll(loop, "LAST", "COMP_CWORD");
    s += loop;
    s += "    COMPREPLY=()\n";
    s += "    ((skip > 0)) && return\n";
    s += "    if ((!noopt && !havefile)) && [[ $cur == -* ]]; then\n";
    s += "        COMPREPLY=($(compgen -W " + sq(optionWords()) + " -- \"$cur\"))\n";
    s += "        return\n";
    s += "    fi\n";
    s += "    if [[ -z $cmd ]]; then\n";
    s += "        COMPREPLY=($(compgen -W " + sq(commandNames()) + " -- \"$cur\"))\n";
    s += "        return\n";
    s += "    fi\n";
    s += "    case $cmd in\n";
    s += "        help) ((${#ops[@]} == 0)) && COMPREPLY=($(compgen -W " + sq(commandNames()) +
         " -- \"$cur\")); return ;;\n";
    s += "        completion) ((${#ops[@]} == 0)) && COMPREPLY=($(compgen -W 'bash zsh fish' -- "
         "\"$cur\")); return ;;\n";
    s += "        check | demo) ((havefile)) && return ;;\n";
    s += "    esac\n";
    s += "    if ((!havefile)) || [[ $cmd == compact ]] || [[ $cmd == diff && ${#ops[@]} == 0 ]]; "
         "then\n";
    s += "        compopt -o filenames 2>/dev/null\n";
    s += "        local IFS=$'\\n'\n";
    s += "        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    s += "        return\n";
    s += "    fi\n";
    s += "    [[ $cmd == diff ]] && ops=(\"${ops[@]:1}\")\n";
    s += "    local n\n";
    // Inside a quote the user opened, a name goes in as it is, escaped only as that quote
    // needs (a single quote cannot hold one of its own).
    s += "    local q=${COMP_WORDS[COMP_CWORD]:0:1}\n";
    s += "    while IFS= read -r n; do\n";
    s += "        [[ $n == \"$cur\"* ]] || continue\n";
    s += "        case $q in\n";
    s += "            \\') [[ $n == *\\'* ]] || COMPREPLY+=(\"$n\") ;;\n";
    s += "            \\\") n=${n//\\\"/\\\\\\\"}; n=${n//\\$/\\\\\\$}; "
         "COMPREPLY+=(\"${n//\\`/\\\\\\`}\") ;;\n";
    s += "            *) COMPREPLY+=(\"$(printf '%q' \"$n\")\") ;;\n";
    s += "        esac\n";
    s += "    done < <(_vornctl_names \"${file/#\\~/$HOME}\" \"${ops[@]}\")\n";
    s += "}\n";
    s += "complete -F _vornctl vornctl\n";
    return s;
}

std::string zshScript() {
    std::string s = "#compdef vornctl\n# zsh completion for vornctl (vornctl completion zsh)\n";
    s += kNamesFunction;
    s += "_vornctl() {\n";
    s += "    local -a cmds opts\n";
    s += "    cmds=(\n";
    for (const CommandSpec& c : commands())
        s += "        " + sq(std::string(c.name) + ":" + std::string(c.summary)) + "\n";
    s += "    )\n";
    s += "    opts=(\n";
    for (const OptionHelp& o : kOptionHelp)
        s += "        " + sq(dashed(o.name) + ":" + std::string(o.help)) + "\n";
    s += "    )\n";
    s += "    local i cur=${words[CURRENT]}\n";
    std::string loop = scanLoop("${(Q)words[i]}");
    replaceAll(loop, "FIRST", "2");
    replaceAll(loop, "LAST", "CURRENT");
    s += loop;
    s += "    ((skip > 0)) && return 1\n";
    s += "    if ((!noopt && !havefile)) && [[ $cur == -* ]]; then\n";
    s += "        _describe -t options option opts\n";
    s += "        return\n";
    s += "    fi\n";
    s += "    if [[ -z $cmd ]]; then\n";
    s += "        _describe -t commands command cmds\n";
    s += "        return\n";
    s += "    fi\n";
    s += "    case $cmd in\n";
    s += "        help) ((${#ops} == 0)) && _describe -t commands command cmds; return ;;\n";
    s += "        completion) ((${#ops} == 0)) && compadd bash zsh fish; return ;;\n";
    s += "        check | demo) ((havefile)) && return 1 ;;\n";
    s += "    esac\n";
    s += "    if ((!havefile)) || [[ $cmd == compact ]] || [[ $cmd == diff && ${#ops} == 0 ]]; "
         "then\n";
    s += "        _files\n";
    s += "        return\n";
    s += "    fi\n";
    s += "    [[ $cmd == diff ]] && ops=(\"${(@)ops[2,-1]}\")\n";
    s += "    local -a names\n";
    s += "    names=(\"${(@f)$(_vornctl_names \"${file/#\\~/$HOME}\" \"${(@)ops}\")}\")\n";
    s += "    names=(\"${(@)names:#}\")\n";
    s += "    compadd -a names\n";
    s += "}\n";
    s += "if [[ ${funcstack[1]} == _vornctl ]]; then\n";
    s += "    _vornctl \"$@\"\n";
    s += "else\n";
    s += "    compdef _vornctl vornctl\n";
    s += "fi\n";
    return s;
}

std::string fishScript() {
    std::string s = "# fish completion for vornctl (vornctl completion fish)\n";
    // The stage of the line before the token being completed, then the file and the
    // names after it, one a line.
    s += "function __vornctl_scan\n";
    s += "    set -l tokens (commandline -opc)\n";
    s += "    set -e tokens[1]\n";
    s += "    set -l cmd ''\n";
    s += "    set -l file ''\n";
    s += "    set -l ops\n";
    s += "    set -l skip 0\n";
    s += "    set -l noopt 0\n";
    s += "    set -l havefile 0\n";
    s += "    for w in $tokens\n";
    s += "        if test $skip -gt 0\n";
    s += "            set skip (math $skip - 1)\n";
    s += "            continue\n";
    s += "        end\n";
    s += "        if test $havefile = 1\n";
    s += "            set -a ops $w\n";
    s += "            continue\n";
    s += "        end\n";
    s += "        if test $noopt = 0; and string match -qr -- '^-.' $w\n";
    s += "            switch $w\n";
    s += "                case --\n";
    s += "                    set noopt 1\n";
    std::string one = valuePattern(false), two = valuePattern(true);
    replaceAll(one, "|", " ");
    replaceAll(two, "|", " ");
    s += "                case " + one + "\n";
    s += "                    set skip 1\n";
    s += "                case " + two + "\n";
    s += "                    set skip 2\n";
    s += "            end\n";
    s += "            continue\n";
    s += "        end\n";
    s += "        if test -z \"$cmd\"\n";
    s += "            set cmd $w\n";
    s += "            continue\n";
    s += "        end\n";
    s += "        if contains -- $cmd help completion\n";
    s += "            set -a ops $w\n";
    s += "            continue\n";
    s += "        end\n";
    s += "        set file $w\n";
    s += "        set havefile 1\n";
    s += "    end\n";
    s += "    set -l stage names\n";
    s += "    if test $skip -gt 0\n";
    s += "        set stage value\n";
    s += "    else if test -z \"$cmd\"\n";
    s += "        set stage command\n";
    s += "    else if test $cmd = help; or test $cmd = completion\n";
    s += "        set stage $cmd\n";
    s += "        test (count $ops) -gt 0; and set stage none\n";
    s += "    else if test $havefile = 0; or test $cmd = compact\n";
    s += "        set stage file\n";
    s += "    else if test $cmd = diff; and test (count $ops) -eq 0\n";
    s += "        set stage file\n";
    s += "    else if contains -- $cmd check demo\n";
    s += "        set stage none\n";
    s += "    end\n";
    s += "    if test $cmd = diff; and test (count $ops) -gt 0\n";
    s += "        set -e ops[1]\n";
    s += "    end\n";
    s += "    printf '%s\\n' $stage $file $ops\n";
    s += "end\n";
    s += "function __vornctl_stage\n";
    s += "    set -l scan (__vornctl_scan)\n";
    s += "    contains -- $scan[1] $argv\n";
    s += "end\n";
    s += "function __vornctl_names\n";
    s += "    set -l scan (__vornctl_scan)\n";
    s += "    set -l file (string replace -r '^~' $HOME -- $scan[2])\n";
    s += "    set -l t\n";
    s += "    command -q timeout; and set t timeout 2\n";
    s += "    $t vornctl -timeout 300ms ls -- $file $scan[3..-1] 2>/dev/null | "
         "string match -v -r -- '\\\\\\\\' | string replace -r -- '/$' ''\n";
    s += "end\n";
    s += "complete -c vornctl -f\n";
    for (const CommandSpec& c : commands())
        s += "complete -c vornctl -n '__vornctl_stage command help' -a " + fishQuote(c.name) +
             " -d " + fishQuote(c.summary) + "\n";
    s += "complete -c vornctl -n '__vornctl_stage completion' -a 'bash zsh fish'\n";
    s += "complete -c vornctl -n '__vornctl_stage file' -F\n";
    s += "complete -c vornctl -n '__vornctl_stage names' -a '(__vornctl_names)'\n";
    for (const OptionHelp& o : kOptionHelp) {
        std::string flag = o.name.size() == 1 ? " -s " : o.name == "timeout" ? " -o " : " -l ";
        s += "complete -c vornctl -n '__vornctl_stage command file'" + flag + std::string(o.name) +
             (o.value ? " -r" : "") + " -d " + fishQuote(o.help) + "\n";
    }
    return s;
}

}  // namespace

std::string cmdCompletion(Context& c) {
    const std::string& shell = c.operands[0];
    std::string script;
    if (shell == "bash")
        script = bashScript();
    else if (shell == "zsh")
        script = zshScript();
    else if (shell == "fish")
        script = fishScript();
    else
        return "argument " + std::to_string(c.args.operandAt[0]) + " (" + text::quote(shell) +
               "): not a shell vornctl completes (bash, zsh, fish)";
    // Write errors are caught once the command is done, as for help.
    std::fputs(script.c_str(), c.out);
    return "";
}

}  // namespace vornctl
