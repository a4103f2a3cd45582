// tarnwick: a command-line host for the Tarnwick packer plug-in. It loads the
// library at run time and drives it only through its exports, in the order a
// file manager uses them.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/host_os.h"
#include "host/plugin_api.h"

namespace {

// Parse, load the plug-in, run the command.
int run(int argc, char** argv) {
    CommandLine cl;
    const CommandInfo* command = nullptr;
    if (int status = command_line_parse(argc, argv, &cl, &command)) return status;
    if (!command) {
        std::string text = option_given(cl, Opt::help) ? command_line_command_help(cl.command) : std::string();
        if (option_given(cl, Opt::help) && text.empty()) text = command_line_help();
        if (!option_given(cl, Opt::help)) text = command_line_version() + "\n";
        std::fputs(text.c_str(), stdout);
        return exit_ok;
    }
    std::string path = option_value(cl, Opt::plugin);
    if (path.empty()) path = os_narrow(os_program_file().parent_path() / os_path(plugin_default_name()));
    PluginApi api;
    std::string error;
    if (!plugin_load(path.c_str(), &api, &error)) {
        std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
        return exit_failed;
    }
    int status = command->run(api, cl);
    std::fflush(stdout);
    plugin_unload(&api);
    return status;
}

}  // namespace

// Entry point: nothing escapes as an exception. Windows starts the tool at
// wmain, with the arguments as wide text.
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    try {
        os_prepare_output();
        std::vector<std::string> args = os_arguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& a : args) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        return run(int(args.size()), pointers.data());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tarnwick: unexpected failure\n");
    }
    return exit_failed;
}
