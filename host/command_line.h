// The tool's command line. Every option and every command is described once,
// in the tables of command_line.cpp; parsing, the per-command checks and the
// help text are all made from them.
#pragma once
#include <cstddef>
#include <string>

#include "host/commands.h"

// One command of the tool.
struct CommandInfo {
    const char* name;
    unsigned bit;  // names the command in the option table
    int (*run)(const PluginApi&, const CommandLine&);
    size_t min_operands, max_operands;  // the image counts; size_t(-1) for no limit
    const char* help;
};

// Parse the whole command line into `cl`. Returns 0, or the exit status of a
// usage error, which is already reported on stderr. `command` is set unless
// help was asked for.
int command_line_parse(int argc, char** argv, CommandLine* cl, const CommandInfo** command);
// The text of --help.
std::string command_line_help();
// The text of "COMMAND --help": its synopsis, what it does, its own options;
// empty when there is no such command.
std::string command_line_command_help(const std::string& name);
// "tarnwick VERSION".
std::string command_line_version();
