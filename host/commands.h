// The host tool's commands. Each returns the process exit status:
// 0 success, 1 the plug-in or the host failed, 2 a usage error, 130 stopped
// by Ctrl+C (128 + SIGINT, as shells report it).
#pragma once
#include <string>
#include <vector>

#include "host/plugin_api.h"

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_interrupted = 130;

// Every option of the tool. How each is spelled, which commands take it and
// what it does are said once, in the table in command_line.cpp.
enum class Opt {
    plugin, help, version, json, raw_json, directory, to, move, quiet, verbose, overwrite, size, long_names,
    no_long_names, count
};
constexpr size_t opt_count = size_t(Opt::count);

// The parsed command line.
struct CommandLine {
    std::string command;
    std::vector<std::string> operands;  // the image first, then paths
    bool given[opt_count] = {};         // by Opt
    std::string values[opt_count];      // by Opt, for options that take a value
};

// True when the option was given.
inline bool option_given(const CommandLine& cl, Opt opt) { return cl.given[size_t(opt)]; }
// The option's value; the last one when it was given more than once, "" when not given.
inline const std::string& option_value(const CommandLine& cl, Opt opt) { return cl.values[size_t(opt)]; }

// caps: the capability word and the meaning of each bit.
int cmd_caps(const PluginApi& api, const CommandLine& cl);
// about: the plug-in's about box through ConfigurePacker.
int cmd_about(const PluginApi& api, const CommandLine& cl);
// list: every item of the image, as a table or as JSON.
int cmd_list(const PluginApi& api, const CommandLine& cl);
// info: the image's container and layout, its volumes and their free space.
int cmd_info(const PluginApi& api, const CommandLine& cl);
// extract: copy items out of the image.
int cmd_extract(const PluginApi& api, const CommandLine& cl);
// test: read every selected file and name the damaged ones.
int cmd_test(const PluginApi& api, const CommandLine& cl);
// add: copy host files and folders in.
int cmd_add(const PluginApi& api, const CommandLine& cl);
// new: an empty floppy or hard-disk image.
int cmd_new(const PluginApi& api, const CommandLine& cl);
// delete: remove files and folder trees.
int cmd_delete(const PluginApi& api, const CommandLine& cl);
