// tarnwick: a command-line host for the Tarnwick packer plug-in. It loads the
// library at run time and drives it only through its exports, in the order a
// file manager uses them.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "host/commands.h"
#include "host/host_os.h"
#include "host/plugin_api.h"

namespace {

const char usage_text[] =
    "usage: tarnwick [--plugin PATH] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  caps                              the plug-in's capability word and its bits\n"
    "  about                             show the plug-in's about box\n"
    "  list IMAGE [--json]               list every file and folder of a disk image\n"
    "  extract IMAGE [-C DIR] [--quiet] [PATH...]\n"
    "                                    copy files out (all, or the named ones and\n"
    "                                    everything below named folders)\n"
    "  add IMAGE [--to FOLDER] [--move] [--quiet] PATH...\n"
    "                                    copy host files and folders into the image\n"
    "                                    (a missing .st or .msa image is created)\n"
    "  delete IMAGE [--quiet] PATH...    delete files and whole folders\n"
    "\n"
    "Options:\n"
    "  --plugin PATH   the plug-in library to load (default: %s beside this program)\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 success, 1 an operation failed, 2 a usage error.\n";

// Print the usage text to the given stream.
void usage_print(FILE* out) { std::fprintf(out, usage_text, plugin_default_name()); }

// A usage error: the message, a hint, status 2.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "tarnwick: %s\nTry 'tarnwick --help'.\n", message.c_str());
    return exit_usage;
}

// What a command accepts.
struct CommandInfo {
    const char* name;
    int (*run)(const PluginApi&, const CommandLine&);
    size_t min_operands, max_operands;
    const char* options;  // the options it takes, space separated
};

const CommandInfo commands[] = {
    {"caps", cmd_caps, 0, 0, ""},
    {"about", cmd_about, 0, 0, ""},
    {"list", cmd_list, 1, 1, "--json"},
    {"extract", cmd_extract, 1, size_t(-1), "-C --quiet"},
    {"add", cmd_add, 2, size_t(-1), "--to --move --quiet"},
    {"delete", cmd_delete, 2, size_t(-1), "--quiet"},
};

// The command of that name, or null.
const CommandInfo* command_find(const std::string& name) {
    for (const CommandInfo& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

// True when `option` appears in the command's option list.
bool command_takes(const CommandInfo* c, const std::string& option) {
    std::string list = std::string(" ") + c->options + " ";
    return list.find(" " + option + " ") != std::string::npos;
}

// Take the value of an option, from "--opt=value" or from the next argument.
bool option_value(int argc, char** argv, int* i, const std::string& arg, const std::string& opt, std::string* out) {
    if (arg.size() > opt.size() && arg.compare(0, opt.size() + 1, opt + "=") == 0) {
        *out = arg.substr(opt.size() + 1);
        return true;
    }
    if (*i + 1 >= argc) return false;
    *out = argv[++*i];
    return true;
}

// Parse the whole command line; 0, or the exit status of a usage error.
int parse(int argc, char** argv, CommandLine* cl, const CommandInfo** info) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string opt = arg.substr(0, arg.find('='));
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            if (cl->command.empty()) cl->command = arg;
            else cl->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            cl->help = true;
        } else if (opt == "--plugin") {
            if (!option_value(argc, argv, &i, arg, opt, &cl->plugin)) return usage_error("--plugin needs a path");
        } else if (opt == "--json" || opt == "--quiet" || opt == "-q" || opt == "--move") {
            if (opt != arg) return usage_error(opt + " takes no value");
            if (opt == "--json") cl->json = true;
            else if (opt == "--move") cl->move = true;
            else cl->quiet = true;
        } else if (opt == "-C" || opt == "--directory") {
            if (!option_value(argc, argv, &i, arg, opt, &cl->dir)) return usage_error(opt + " needs a folder");
            cl->has_dir = true;
        } else if (opt == "--to") {
            if (!option_value(argc, argv, &i, arg, opt, &cl->to)) return usage_error("--to needs a folder");
            cl->has_to = true;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (cl->help) return 0;
    if (cl->command.empty()) return usage_error("no command given");
    *info = command_find(cl->command);
    if (!*info) return usage_error("unknown command '" + cl->command + "'");
    const CommandInfo* c = *info;
    struct Used {
        bool on;
        const char* name;
    } used[] = {{cl->json, "--json"}, {cl->quiet, "--quiet"}, {cl->move, "--move"},
                {cl->has_dir, "-C"},  {cl->has_to, "--to"}};
    for (const Used& u : used)
        if (u.on && !command_takes(c, u.name)) return usage_error(std::string(u.name) + " is not an option of " + c->name);
    if (cl->operands.size() < c->min_operands)
        return usage_error(std::string(c->name) + ": missing " + (cl->operands.empty() ? "IMAGE" : "PATH"));
    if (cl->operands.size() > c->max_operands)
        return usage_error(std::string(c->name) + ": unexpected argument '" + cl->operands[c->max_operands] + "'");
    return 0;
}

// Parse, load the plug-in, run the command.
int run(int argc, char** argv) {
    CommandLine cl;
    const CommandInfo* info = nullptr;
    if (int status = parse(argc, argv, &cl, &info)) return status;
    if (cl.help) {
        usage_print(stdout);
        return exit_ok;
    }
    std::string path = cl.plugin;
    if (path.empty()) path = os_narrow(os_program_file().parent_path() / os_path(plugin_default_name()));
    PluginApi api;
    std::string error;
    if (!plugin_load(path.c_str(), &api, &error)) {
        std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
        return exit_failed;
    }
    int status = info->run(api, cl);
    std::fflush(stdout);
    plugin_unload(&api);
    return status;
}

}  // namespace

// Entry point: nothing escapes as an exception.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tarnwick: unexpected failure\n");
    }
    return exit_failed;
}
