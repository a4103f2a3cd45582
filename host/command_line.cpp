// The tables of the tool's commands and options, and the parsing, checks and
// help text made from them.
#include "host/command_line.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "host/plugin_api.h"

namespace {

// Bits that name the commands in the option table.
enum : unsigned { for_caps = 1, for_about = 2, for_list = 4, for_extract = 8, for_add = 16, for_delete = 32, for_test = 64, for_info = 128, for_new = 256 };
// The tool's own options, which go with every command.
constexpr unsigned for_every = ~0u;
constexpr size_t no_limit = size_t(-1);
// The commands that do work on an image: they take --quiet and --verbose.
constexpr unsigned for_work = for_list | for_extract | for_add | for_delete | for_test | for_info;

// How the operands are called: the image, then paths inside it or on the host.
const char image_operand[] = "IMAGE";
const char path_operand[] = "PATH";

const CommandInfo commands[] = {
    {"caps", for_caps, cmd_caps, 0, 0, "the plug-in's capability word and its bits"},
    {"about", for_about, cmd_about, 0, 0, "show the plug-in's about box"},
    {"list", for_list, cmd_list, 1, 1, "list every file and folder of a disk image, then the free space"},
    {"info", for_info, cmd_info, 1, 1,
     "the image's container and layout, its partitions with their scheme, type, FAT width, size and free space"},
    {"extract", for_extract, cmd_extract, 1, no_limit,
     "copy files out (all, or the named ones and everything below named folders)"},
    {"add", for_add, cmd_add, 2, no_limit,
     "copy host files and folders into the image (a missing .st or .msa image is created); files of the same "
     "name in the image are kept unless --overwrite"},
    {"new", for_new, cmd_new, 1, 1,
     "make an empty image: a floppy for a .st or .msa name (360K, 720K, 800K, 880K, 1.44M; 720K unless "
     "--size), else a hard disk (5M to 4G; 64M unless --size) with an Atari root sector and FAT16 partitions "
     "of at most 512 MB; never over an existing file"},
    {"delete", for_delete, cmd_delete, 2, no_limit, "delete files and whole folders"},
    {"test", for_test, cmd_test, 1, no_limit, "read every file (or the named ones) and name the damaged ones"},
};

// One option: its spellings, its value, the commands that take it, what it does.
struct OptionInfo {
    Opt id;
    const char* spellings[2];  // the first names it in synopses and messages; the other is an alias or null
    const char* value;         // what the help calls the value ("DIR"); null for a switch
    const char* wanted;        // what a missing value is reported as ("a folder")
    unsigned commands;         // for_* bits of the commands that take it
    const char* help;          // "{library}" stands for the default library's file name
};

constexpr OptionInfo options[] = {
    {Opt::plugin, {"--plugin", nullptr}, "PATH", "a path", for_every,
     "the plug-in library to load (default: {library} beside this program)"},
    {Opt::help, {"-h", "--help"}, nullptr, nullptr, for_every, "this text; after a command, that command's help"},
    {Opt::version, {"--version", nullptr}, nullptr, nullptr, for_every, "print the tool's version"},
    {Opt::json, {"--json", nullptr}, nullptr, nullptr, for_list | for_info,
     "print the listing (info: the layout) as JSON, the same on every build"},
    {Opt::raw_json, {"--raw-json", nullptr}, nullptr, nullptr, for_list,
     "print each item as JSON exactly as this build's plug-in reports it"},
    {Opt::directory, {"-C", "--directory"}, "DIR", "a folder", for_extract, "extract into DIR (made when missing)"},
    {Opt::to, {"--to", nullptr}, "FOLDER", "a folder", for_add, "add below FOLDER of the image instead of at its top"},
    {Opt::move, {"--move", nullptr}, nullptr, nullptr, for_add, "delete the host files and folders once added"},
    {Opt::quiet, {"--quiet", "-q"}, nullptr, nullptr, for_work | for_new,
     "no progress bar and no summary line (list, info: no heading either)"},
    {Opt::verbose, {"--verbose", "-v"}, nullptr, nullptr, for_work,
     "name each item as it is handled (add: with the 8.3 name it got in the image; info: sectors and clusters)"},
    {Opt::overwrite, {"--overwrite", nullptr}, nullptr, nullptr, for_extract | for_add,
     "replace host files and links in the way (extract), files of the same name in the image (add); kept and "
     "skipped otherwise"},
    {Opt::size, {"--size", nullptr}, "SIZE", "a size", for_new | for_add,
     "the new image's size: 360K, 720K, 800K, 880K or 1.44M for a floppy, bytes with K, M or G for a hard "
     "disk (add: a floppy, made only when the image does not exist)"},
    {Opt::long_names, {"--long-names", nullptr}, nullptr, nullptr, for_add,
     "give names that are no plain 8.3 name their long names on any volume (default: on FAT32 volumes and on "
     "volumes that hold long names already)"},
    {Opt::no_long_names, {"--no-long-names", nullptr}, nullptr, nullptr, for_add,
     "write 8.3 names only, as TOS reads them, on any volume"},
};

// The option table is indexed by Opt.
constexpr bool options_in_order() {
    if (std::size(options) != opt_count) return false;
    for (size_t i = 0; i < opt_count; ++i)
        if (size_t(options[i].id) != i) return false;
    return true;
}
static_assert(options_in_order(), "one option entry for each Opt, in the order of Opt");

// The tool's own options go with every command and are not listed with each.
bool option_is_global(const OptionInfo& o) { return o.commands == for_every; }

// The option's spelling that begins with "--" (the first one if none does).
std::string option_long_spelling(const OptionInfo& o) {
    for (const char* s : o.spellings)
        if (s && s[0] == '-' && s[1] == '-') return s;
    return o.spellings[0];
}

// A usage error: the message, a hint, status 2.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "tarnwick: %s\nTry 'tarnwick %s'.\n", message.c_str(),
                 option_long_spelling(options[size_t(Opt::help)]).c_str());
    return exit_usage;
}

// The option with this spelling, or null.
const OptionInfo* option_find(const std::string& spelled) {
    for (const OptionInfo& o : options)
        for (const char* s : o.spellings)
            if (s && spelled == s) return &o;
    return nullptr;
}

// The command of that name, or null.
const CommandInfo* command_find(const std::string& name) {
    for (const CommandInfo& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

// "extract IMAGE [-C DIR] [--quiet] [PATH...]": the operands and the command's own options.
std::string command_synopsis(const CommandInfo& c) {
    std::string s = c.name;
    if (c.max_operands > 0) s += std::string(" ") + image_operand;
    for (const OptionInfo& o : options) {
        if (option_is_global(o) || !(o.commands & c.bit)) continue;
        s += std::string(" [") + o.spellings[0] + (o.value ? std::string(" ") + o.value : std::string()) + "]";
    }
    if (c.max_operands > 1) {
        std::string paths = std::string(path_operand) + "...";
        s += c.min_operands > 1 ? " " + paths : " [" + paths + "]";
    }
    return s;
}

// "-C, --directory DIR": every spelling, short ones first, then the value.
std::string option_heading(const OptionInfo& o) {
    std::string s;
    for (int pass = 0; pass < 2; ++pass)
        for (const char* spelling : o.spellings) {
            if (!spelling || (spelling[1] == '-') != (pass == 1)) continue;
            if (!s.empty()) s += ", ";
            s += spelling;
        }
    if (o.value) s += std::string(" ") + o.value;
    return s;
}

// The option's help with the default library's name put in.
std::string option_help(const OptionInfo& o) {
    std::string text = o.help;
    const std::string token = "{library}";
    size_t at = text.find(token);
    if (at != std::string::npos) text.replace(at, token.size(), plugin_default_name());
    return text;
}

// Lines of the help stay inside an 80-column terminal.
constexpr size_t help_width = 79;

// One entry of the help: the heading indented by two, the text from `column`
// on, wrapped between words. A heading too wide for its column puts the text
// on the next line; an empty heading leaves just the indented text.
void help_entry(std::string* out, const std::string& heading, const std::string& text, size_t column) {
    std::string line = "  " + heading;
    if (!heading.empty() && line.size() + 2 > column) {
        *out += line + "\n";
        line.clear();
    }
    line.resize(column, ' ');
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        bool first = line.size() == column;
        if (!first && line.size() + 1 + word.size() > help_width) {
            *out += line + "\n";
            line.assign(column, ' ');
            first = true;
        }
        line += (first ? "" : " ") + word;
        start = end + 1;
    }
    *out += line + "\n";
}

}  // namespace

// Options anywhere on the line, "--" ending them; the first other argument is the command.
int command_line_parse(int argc, char** argv, CommandLine* cl, const CommandInfo** command) {
    *command = nullptr;
    std::vector<const OptionInfo*> used;  // in the order given, for the per-command check
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            if (cl->command.empty()) cl->command = arg;
            else cl->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // "--to=X" carries its value; otherwise a value is the next argument, whatever it is.
        size_t eq = arg.find('=');
        std::string spelled = arg.substr(0, eq);
        const OptionInfo* o = option_find(spelled);
        if (!o) return usage_error("unknown option " + arg);
        std::string value;
        if (!o->value) {
            if (eq != std::string::npos) return usage_error(spelled + " takes no value");
        } else if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return usage_error(spelled + " needs " + o->wanted);
        }
        cl->given[size_t(o->id)] = true;
        cl->values[size_t(o->id)] = value;
        used.push_back(o);
    }
    if (option_given(*cl, Opt::help) || option_given(*cl, Opt::version)) return 0;
    if (cl->command.empty()) return usage_error("no command given");
    const CommandInfo* c = command_find(cl->command);
    if (!c) return usage_error("unknown command '" + cl->command + "'");
    for (const OptionInfo* o : used)
        if (!(o->commands & c->bit))
            return usage_error(std::string(o->spellings[0]) + " is not an option of " + c->name);
    if (cl->operands.size() < c->min_operands)
        return usage_error(std::string(c->name) + ": missing " + (cl->operands.empty() ? image_operand : path_operand));
    if (cl->operands.size() > c->max_operands)
        return usage_error(std::string(c->name) + ": unexpected argument '" + cl->operands[c->max_operands] + "'");
    *command = c;
    return 0;
}

std::string wrapped_usage(const std::string& lead, const std::string& synopsis);

// Usage line, commands with their synopses, options, exit status.
std::string command_line_help() {
    std::string out = "usage: tarnwick";
    for (const OptionInfo& o : options)
        if (option_is_global(o) && o.value) out += std::string(" [") + o.spellings[0] + " " + o.value + "]";
    out += " COMMAND [ARGS]\n\nCommands:\n";
    for (const CommandInfo& c : commands) {
        const std::string synopsis = command_synopsis(c);
        // a synopsis wider than the terminal is folded, its text below it
        if (synopsis.size() + 2 > help_width) {
            out += wrapped_usage("  ", synopsis);
            help_entry(&out, "", c.help, 36);
        } else {
            help_entry(&out, synopsis, c.help, 36);
        }
    }
    out += "\nOptions:\n";
    for (const OptionInfo& o : options) help_entry(&out, option_heading(o), option_help(o), 24);
    out += "\nExit status: ";
    out += std::to_string(exit_ok) + " success, ";
    out += std::to_string(exit_failed) + " an operation failed, ";
    out += std::to_string(exit_usage) + " a usage error,\n";
    out += std::to_string(exit_interrupted) + " stopped by Ctrl+C.\n";
    return out;
}

// A usage line folded before 80 columns, at the spaces between the synopsis'
// words and bracketed groups; continued lines are indented under the first word.
std::string wrapped_usage(const std::string& lead, const std::string& synopsis) {
    std::vector<std::string> words;
    int depth = 0;
    std::string word;
    for (char ch : synopsis) {
        if (ch == ' ' && depth == 0) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            continue;
        }
        depth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
        word += ch;
    }
    if (!word.empty()) words.push_back(word);
    std::string out = lead, line = lead;
    for (size_t i = 0; i < words.size(); ++i) {
        const bool fits = line.size() + (i ? 1 : 0) + words[i].size() <= 79;
        if (i && !fits) {
            out += '\n';
            out.append(lead.size(), ' ');
            line.assign(lead.size(), ' ');
        } else if (i) {
            out += " ";
            line += " ";
        }
        out += words[i];
        line += words[i];
    }
    return out + "\n";
}

// Synopsis, the command's sentence, its own options.
std::string command_line_command_help(const std::string& name) {
    const CommandInfo* c = command_find(name);
    if (!c) return {};
    std::string out = wrapped_usage("usage: tarnwick ", command_synopsis(*c)) + "\n";
    std::string sentence = c->help;
    sentence[0] = char(sentence[0] - 'a' + 'A');
    help_entry(&out, "", sentence + ".", 2);
    bool any = false;
    for (const OptionInfo& o : options) {
        if (option_is_global(o) || !(o.commands & c->bit)) continue;
        if (!any) out += "\nOptions:\n";
        any = true;
        help_entry(&out, option_heading(o), option_help(o), 24);
    }
    return out;
}

// The project's version, given to this build by CMake.
std::string command_line_version() { return std::string("tarnwick ") + TARNWICK_VERSION; }
