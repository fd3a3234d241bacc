// A small program on the real Windows layer (console, process, console screen, host and text
// console), for the tests of its ways out:
//
//   console_harness end|break-key|signal|unarmed-signal|error|close|logoff|shutdown|
//                   close-while-hiding|crash|terminate|stalled-close|stalled-crash|stderr|
//                   stderr-crash
//
// It draws "ready" on row 1 and a blinking star on row 2, which hides the cursor and starts the
// blink, with the watcher's raw input mode on, and waits for keys. When the output is a file or
// pipe it writes "ready" there instead, and its restore sequence is "[restored]". The break key
// (Ctrl+C, as a key or as a console control event) ends it, except in unarmed-signal, where no
// break key is armed and a control event ends it. The key x takes the way out:
//   end                 EndProgram
//   error               a refused console operation, with an error handler that ends it
//   close, logoff, shutdown   the console control event, delivered as the system does, on a
//                       thread of its own (wine cannot close a hidden console)
//   close-while-hiding  the close event while another thread hides the cursor without a
//                       pause
//   crash               an access violation
//   terminate           std::terminate
//   stalled-close, stalled-crash   from "ready" on, another thread writes without end to the
//                       output (a pipe that nobody reads); at x the close event, or the crash
//   stderr, stderr-crash  a line on standard error through the C runtime and one through its
//                       handle, then "told" on row 3; the next x ends it (EndProgram), or
//                       crashes it

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "host/host.h"
#include "host/windows/windows_clock.h"
#include "host/windows/windows_console.h"
#include "host/windows/windows_process.h"
#include "screen/console.h"
#include "screen/windows/console_screen.h"

namespace {

using kestrelon::host::Host;
using kestrelon::host::windows::WindowsClock;
using kestrelon::host::windows::WindowsConsole;
using kestrelon::host::windows::WindowsProcess;
using kestrelon::screen::Console;
using kestrelon::screen::windows::ConsoleScreen;

void WaitForX(Host& host) {
  for (;;) {
    host.WaitForKey();
    host.CheckEvents();
    if (host.PollKey() == "x") return;
  }
}

void Deliver(DWORD event) {
  std::thread([event] { kestrelon::host::windows::HandleControlEvent(event); }).join();
}

}  // namespace

int main(int argc, char** argv) {
  // A crash ends the process without wine's debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const std::string_view way = argc > 1 ? argv[1] : "end";
  WindowsConsole console;
  WindowsClock clock;
  WindowsProcess process(console);
  ConsoleScreen screen(console);
  Host host(clock, console, process);
  Console text(host, &screen);
  host.AddReleaseHook([&] { text.Release(); });
  host.SetMessageOutput(&text);
  if (!console.IsTerminal()) console.AddRestoreSequence("[restored]");

  host.Run([&] {
    host.StartProgram();
    // Armed before "ready" shows, so that a Ctrl+C sent once it shows is the break key.
    if (way != "unarmed-signal") host.ArmBreakKey([&] { host.EndProgram(); });
    text.SetColors(15, 1);
    text.ClearScreen();
    text.WriteText("ready");
    text.SetColors(31, 1);
    text.MoveCursor(2, 1);
    text.WriteText("*");
    if (!console.IsTerminal()) console.Write("ready\n");
    if (way.starts_with("stalled-")) {
      std::thread([&console] {
        const std::string block(1024, '.');
        for (;;) console.Write(block);
      }).detach();
    }
    WaitForX(host);
    if (way.starts_with("stderr")) {
      std::fprintf(stderr, "stderr: by the runtime\n");
      constexpr std::string_view kLine = "stderr: by its handle\n";
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLine.data(), static_cast<DWORD>(kLine.size()),
                &written, nullptr);
      text.SetColors(15, 1);
      text.MoveCursor(3, 1);
      text.WriteText("told");
      WaitForX(host);
      // cppcheck-suppress nullPointer ; the crash this way out is for
      if (way == "stderr-crash") *static_cast<volatile int*>(nullptr) = 1;
    }
    if (way == "end") host.EndProgram();
    if (way == "error") {
      host.ArmErrorHandler([&] { host.EndProgram(); });
      text.MoveCursor(26, 1);
    }
    if (way == "close" || way == "stalled-close") Deliver(CTRL_CLOSE_EVENT);
    if (way == "close-while-hiding") {
      // Hidden again the moment anything shows it: a hide that lands after the restore stays.
      std::thread([&console] {
        for (;;) console.HideCursor();
      }).detach();
      Sleep(50);
      Deliver(CTRL_CLOSE_EVENT);
    }
    if (way == "logoff") Deliver(CTRL_LOGOFF_EVENT);
    if (way == "shutdown") Deliver(CTRL_SHUTDOWN_EVENT);
    // cppcheck-suppress nullPointer ; the crash this way out is for
    if (way == "crash" || way == "stalled-crash") *static_cast<volatile int*>(nullptr) = 1;
    if (way == "terminate") std::terminate();
    host.EndProgram();
  });
}
