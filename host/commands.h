// The host tool's commands. Each returns the process exit status:
// 0 success, 1 the plug-in or the host failed, 2 a usage error.
#pragma once
#include <string>
#include <vector>

#include "host/plugin_api.h"

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// The parsed command line.
struct CommandLine {
    std::string command;
    std::vector<std::string> operands;  // the image first, then paths
    std::string plugin;                 // --plugin PATH, empty for the default
    bool help = false;
    bool json = false;   // list --json
    bool quiet = false;  // extract/add/delete --quiet
    bool move = false;   // add --move
    bool has_dir = false;
    std::string dir;  // extract -C DIR
    bool has_to = false;
    std::string to;  // add --to FOLDER
};

// caps: the capability word and the meaning of each bit.
int cmd_caps(const PluginApi& api, const CommandLine& cl);
// about: the plug-in's about box through ConfigurePacker.
int cmd_about(const PluginApi& api, const CommandLine& cl);
// list IMAGE [--json]: every item of the image.
int cmd_list(const PluginApi& api, const CommandLine& cl);
// extract IMAGE [-C DIR] [PATH...]: copy items out of the image.
int cmd_extract(const PluginApi& api, const CommandLine& cl);
// add IMAGE [--to FOLDER] [--move] PATH...: copy host files and folders in.
int cmd_add(const PluginApi& api, const CommandLine& cl);
// delete IMAGE PATH...: remove files and folder trees.
int cmd_delete(const PluginApi& api, const CommandLine& cl);
