#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string_view>

#include "host/key_press.h"

namespace kestrelon::host {

// Where the keyboard watcher delivers what it reads. Called on the watcher's own thread.
class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void OnKeyPress(KeyPress press) = 0;
  // Presses that came in one read, in their order. The default hands them on one at a time.
  virtual void OnKeyPresses(std::span<const KeyPress> presses) {
    for (const KeyPress& press : presses) OnKeyPress(press);
  }
  // An interrupt request from outside the keyboard (SIGINT; on Windows a Ctrl+C control
  // event). Returns false when no break key is armed, so that the caller ends the program
  // instead.
  virtual bool OnBreakRequest() = 0;
};

// The keyboard as the host services see it. The real ones are posix::PosixTerminal and
// windows::WindowsConsole.
class KeyboardDevice {
 public:
  static constexpr int kNoByte = -1;      // redirected input: no byte yet
  static constexpr int kEndOfInput = -2;  // redirected input: at its end

  virtual ~KeyboardDevice() = default;
  // True when keys come from a terminal; false when input is redirected.
  virtual bool IsInteractive() const = 0;
  // Redirected input only: the next byte, kNoByte or kEndOfInput. Never waits.
  virtual int ReadByte() = 0;
  // Redirected input only: blocks until ReadByte has something other than kNoByte, or until
  // the sink has taken a break request.
  virtual void WaitReadable() = 0;
  // Starts the watcher, which delivers every press (console only) and every interrupt request
  // to sink. Called once.
  virtual void StartWatcher(KeySink& sink) = 0;
  // Stops the watcher and gives the terminal's input modes back. Idempotent.
  virtual void StopWatcher() = 0;
};

// What a terminal makes of the bytes it is sent, as it showed when asked at start.
enum class TerminalEncoding {
  kUtf8,             // also a terminal that did not say
  kEightBit,         // one byte, one character, in its own 8-bit set
  kConsoleEightBit,  // a Linux virtual console in byte mode: its font is code page 437
  kUtf8Wide          // UTF-8, but the ambiguous-width characters (box glyphs too) two columns wide
};

// The terminal as the screen and the bell see it.
class TerminalOutput {
 public:
  struct Size {
    int rows = 25;
    int columns = 80;
  };

  virtual ~TerminalOutput() = default;
  // Hands the bytes over to go out in the order handed: every byte, or none once the terminal
  // has gone (EIO, EPIPE), once the way out has put it back, or (on the way out) once it has
  // taken nothing for a while. Never waits on the output when called on the watcher's thread,
  // nor where the bytes reach the terminal through a writer of their own (POSIX), so it may be
  // called under a lock that the watcher's handlers take.
  virtual void Write(std::string_view bytes) = 0;
  // Waits until everything handed over so far has gone out or been dropped, so that the screen
  // shows an operation's result when it returns; at once on the watcher's thread, and where
  // Write itself writes. Never called with a lock held that the watcher's handlers take.
  virtual void WaitUntilWritten() {}
  // The terminal's size; 25 x 80 when the output is not a terminal.
  virtual Size GetSize() const = 0;
  // False when the output is a file or pipe.
  virtual bool IsTerminal() const = 0;
  // Bytes that undo a mode just switched on. Replayed, newest first, once on the way out; on
  // POSIX on every way out, signals and crashes included.
  virtual void AddRestoreSequence(std::string_view bytes) = 0;
  // Bytes replayed before all those added, replacing the last ones set (empty: none): what puts
  // back a part of the screen the caller keeps changing. Where no signal can skip the caller's
  // own end, nothing needs them.
  virtual void SetFirstRestoreSequence(std::string_view /*bytes*/) {}
  // Called on the watcher's thread whenever what the terminal shows must be drawn anew: after
  // a resize, and after the program was stopped and continued (the modes are set again first).
  virtual void SetResizeHandler(std::function<void()> handler) = 0;
  // How the terminal decodes what it is sent; UTF-8 until it has said otherwise.
  virtual TerminalEncoding Encoding() const { return TerminalEncoding::kUtf8; }
  // Called on the watcher's thread once Encoding() has changed (at most once a run), so that
  // what the terminal shows is drawn anew in its own repertoire.
  virtual void SetEncodingHandler(const std::function<void()>& /*handler*/) {}
};

// Ending the process and the host's one deliberate pause.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Ends the process with the status, after the terminal has been put back.
  [[noreturn]] virtual void Exit(int status) = 0;
  // The program is on its way out (a break-key press taken, EndProgram begun): from now on an
  // output that takes nothing is waited for only briefly, so that the end comes whatever the
  // output does. Any thread.
  virtual void BeginLeaving() {}
  virtual void Pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace kestrelon::host
