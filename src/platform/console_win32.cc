// The console on Windows: whose it is, its code page, and the arguments as the user typed them.
#include <windows.h>

#include "platform/console.h"
#include "platform/win32_file.h"

// The C runtime's own split of the wide command line, as it split the narrow one.
struct WideStartup {
  int new_mode;  // cppcheck-suppress unusedStructMember ; the C runtime reads it
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                              int expand_wildcards, WideStartup* startup);

namespace kv2pelmo {
namespace {

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// The console's own output code page while the program's is in use; 0 when unchanged.
UINT g_console_code_page = 0;

BOOL WINAPI RestoreOnBreak(DWORD) {
  if (g_console_code_page != 0) ::SetConsoleOutputCP(g_console_code_page);
  return FALSE;  // and on to the default handling, which ends the process
}

}  // namespace

ConsoleFacts ReadConsoleFacts() {
  DWORD ids[2];
  return {::GetConsoleProcessList(ids, 2), IsConsole(STD_INPUT_HANDLE),
          IsConsole(STD_OUTPUT_HANDLE)};
}

// The messages are in the ANSI code page (UTF-8 with the manifest); a console shows its own (OEM).
ScopedConsoleCodePage::ScopedConsoleCodePage() {
  if (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE)) return;
  const UINT own = ::GetConsoleOutputCP();
  if (own == 0 || own == ::GetACP() || !::SetConsoleOutputCP(::GetACP())) return;
  g_console_code_page = own;
  ::SetConsoleCtrlHandler(RestoreOnBreak, TRUE);
}

ScopedConsoleCodePage::~ScopedConsoleCodePage() {
  if (g_console_code_page == 0) return;
  ::SetConsoleOutputCP(g_console_code_page);
  ::SetConsoleCtrlHandler(RestoreOnBreak, FALSE);
  g_console_code_page = 0;
}

// Without the UTF-8 code page, best fit makes a look-alike of a name the code page cannot hold
// (fullwidth letters become ASCII ones), which may name another file: the wide arguments tell.
std::optional<std::size_t> FirstLossyArgument(const std::vector<std::string>& args) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  WideStartup startup{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr) {
    return args.empty() ? std::nullopt : std::optional<std::size_t>(0);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string typed;
    if (i + 1 >= static_cast<std::size_t>(count) || !Ansi(wide[i + 1], typed) || typed != args[i]) {
      return i;
    }
  }
  return std::nullopt;
}

// No file may be named "?": "/?" is the switch every console program takes for help.
bool SlashQuestionAsksForHelp() { return true; }

}  // namespace kv2pelmo
