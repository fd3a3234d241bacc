#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/devices.h"
#include "host/keys/terminal_input.h"
#include "host/keys/virtual_console_keys.h"
#include "host/once_only.h"
#include "host/posix/error_capture.h"
#include "host/read_ahead.h"
#include "host/sole_ownership.h"
#include "host/watcher_handler_slot.h"

namespace kestrelon::host::posix {

// The POSIX terminal for one run: keyboard input (a tty, or redirected input byte by byte)
// and output. It owns the terminal's modes and puts them back on every way out.
//
// One PosixTerminal at a time per process: its constructor installs (posix_signals.h) the
// process's handlers for SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU,
// SIGCONT, every signal whose default action ends the process and std::terminate, ignores
// SIGPIPE, and starts the writer thread and the reader thread, which alone takes the
// asynchronous signals (the constructing thread, the writer, and the threads it starts later,
// block them). The destructor puts all of that back. A constructor that cannot get its pipes or
// its threads throws std::system_error, having touched nothing.
//
// The reader thread owns the terminal's life while it runs: every transition that is no
// synchronous crash (a stop, a continue, a redraw, an ending signal) runs there, one at a time.
// It never waits on the output: what it sends and every repaint it asks for are handed to the
// writer thread, which alone writes the output's bytes, in the order handed over. The writer
// holds the write lock across each write; a stop wakes it out of its wait and holds the lock
// through the stop, and the final restore stops the writer first. The normal end runs on the
// program's thread once the reader has stopped. Once the final restore has begun, no other
// write reaches the terminal (shared_terminal.h).
//
// The output is written on a non-blocking description of its own where one can be had (a
// terminal or a pipe, on Linux); elsewhere on the shared one, a piece at a time after poll has
// said there is room. Either way a write waiting on an output that takes nothing ends when the
// way out begins; what could not be written then is dropped, and the restore goes out if the
// output takes it.
//
// The terminal is written and its modes set only while the process group is its foreground
// group. A write from the background is dropped and the reader stops the process (SIGTTOU) until
// it is continued in the foreground, where everything is drawn anew; a way out in the background
// puts nothing back (the stop that put it there did) and never stops for SIGTTOU.
//   SIGTERM, SIGHUP: the final restore on the reader thread, then _exit(0).
//   SIGQUIT: the same, then its default action (a core dump).
//   SIGINT: the reader thread asks the sink for a break (KeySink::OnBreakRequest), also with
//     the input redirected; when no break key is armed, or no watcher runs, it ends as for
//     SIGTERM.
//   SIGTSTP, and SIGTTIN or SIGTTOU in the foreground: the terminal put back as on the way out,
//     the cursor at the start of the last row, then that signal's default stop; in the
//     background only the stop. SIGCONT (after that or a SIGSTOP): raw mode and the kitty flags
//     again, then the resize handler, which draws everything anew. Continued in the background,
//     whatever the input, the program stops again (SIGTTOU) until it is in the foreground.
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, std::terminate: the final restore on the thread
//     that failed, then the handler that was there before (a sanitizer's) or the default action.
//   Every other signal whose default action ends the process (SIGXCPU, SIGUSR1, SIGALRM, the
//     real-time ones ...), unless something already ignores or handles it: the final restore,
//     then that default action.
//
// Raw mode, while the watcher runs: no echo, no canonical mode, no signals from keys
// (Ctrl+C, Ctrl+Z, Ctrl+\ arrive as bytes), no flow control, no input translation; output
// processing stays as it was, so nothing written looks different. Set with TCSANOW, so that
// keys typed ahead are kept.
//
// When the output is a terminal too, the watcher asks whether it decodes UTF-8 (the encoding
// probe, see TerminalInput) and for the kitty keyboard protocol (CSI ? u, then CSI c). A
// terminal that answers the flags query before DA1 gets flag 1 pushed once (CSI > 1 u) and
// popped at the end (CSI < u); any other costs nothing. One that shows bytes rather than UTF-8,
// or draws the ambiguous widths two columns wide, changes Encoding() and has the encoding
// handler run on the reader thread. A way out before the queries' sentinel has come waits for
// it, bounded, and drops the replies (see LeaveNoReplyBehind).
//
// On a Linux virtual console, each Ctrl+C byte read is matched against the console's locks and
// held modifiers (see TerminalInput); any other terminal gives it as it comes.
class PosixTerminal final : public KeyboardDevice, public TerminalOutput {
 public:
  // Which description of the output the writer writes on.
  enum class OutputDescription {
    kOwn,     // a non-blocking one of its own where one can be had, else the shared one
    kShared,  // always the one shared with the shell, as where no other can be had
  };
  // The most bytes that wait for the writer: several whole repaints.
  static constexpr std::size_t kMostHandedOver = std::size_t{256} * 1024;

  explicit PosixTerminal(int input_fd = 0, int output_fd = 1,
                         OutputDescription description = OutputDescription::kOwn);
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  // KeyboardDevice.
  bool IsInteractive() const override { return input_is_tty_; }
  int ReadByte() override;
  void WaitReadable() override;
  // Raw mode and kitty detection; from now on the reader thread reads the input tty and
  // delivers every key press to sink on its own thread. A read error, end of file or hang-up
  // of the input tty means the terminal is gone: the process ends at once with status 0.
  // With the input redirected, only interrupt requests go to sink.
  void StartWatcher(KeySink& sink) override;
  // Joins the reader thread, pops the kitty flags and gives back the termios exactly, at once
  // (TCSANOW: an output that takes nothing must not hold the way out). Idempotent.
  void StopWatcher() override;

  // TerminalOutput. Write is safe from any thread and never waits: it hands the bytes to the
  // writer thread. Writes never interleave. Once the output is gone (EIO, EPIPE, ENXIO)
  // everything after is dropped quietly. More than kMostHandedOver waiting is dropped, and the
  // reader draws everything anew (the resize handler). WaitUntilWritten returns at once on the
  // reader thread.
  void Write(std::string_view bytes) override;
  void WaitUntilWritten() override;
  Size GetSize() const override;
  bool IsTerminal() const override { return output_is_tty_; }
  void AddRestoreSequence(std::string_view bytes) override;
  void SetFirstRestoreSequence(std::string_view bytes) override;
  // The handler runs on the reader thread, so it must not wait for the program's thread
  // (StopWatcher joins the reader).
  void SetResizeHandler(std::function<void()> handler) override;
  TerminalEncoding Encoding() const override { return encoding_.load(); }
  // Runs on the reader thread, like the resize handler.
  void SetEncodingHandler(const std::function<void()>& handler) override;

  // The normal way out: stops the watcher, then runs the final restore (the restore sequences
  // newest first, the kitty flags popped, the termios given back) on this thread, under the
  // write lock; from then on nothing else reaches the terminal. Idempotent, and shared with the
  // emergency restore: whichever comes first does the work.
  void Restore();
  // Any thread: the program is on its way out, so an output that takes nothing is waited for
  // only a short while from now on (shared_terminal::kPatienceMs).
  void BeginLeaving();

 private:
  // What the constructor set up, given back; the destructor's and a failed constructor's.
  void Release();
  // The write lock, within a bound.
  std::unique_lock<std::mutex> LockWrites();
  // The end that an ending signal asked for, under the write lock. Never returns.
  [[noreturn]] void EndAsRequested();
  // Before the terminal is given back, by the reader or, once it has stopped, the program's
  // thread; once. Waits, bounded, for the replies still outstanding (TerminalInput::RepliesDue),
  // reading and dropping them up to the sentinel's end, and erases the probe's glyphs where no
  // frame has covered them.
  void LeaveNoReplyBehind();
  [[noreturn]] void EndBecauseTheTerminalHasGone();
  // Hands bytes to the writer; from_screen for the screen's own (Write), false for the
  // terminal layer's queries, replies and kitty flags.
  void Hand(std::string_view bytes, bool from_screen);
  // Under the write lock: true once every byte has gone out.
  bool WriteLocked(std::string_view bytes);
  // The writer thread: takes what was handed over and writes it under the write lock.
  void WriterLoop();
  // Once leaving or closed: lets the writer write or drop what waits, within the patience, and
  // end. Returns whether it has ended.
  bool StopWriter();
  // Any thread: a byte into the writer's wake, which ends its wait on the output.
  void WakeWriter();
  void EnsureThread();
  void StopThread();
  void ReaderLoop();
  void PopKittyFlags();
  // Job control, on the reader thread.
  void StopForJobControl();
  void Resume();
  // Any thread: has the reader make sure the process is in the foreground (stopping it until
  // then) and draw everything anew there.
  void RequestForeground();
  // The process group is the foreground group of the input and output terminals.
  bool OwnsTerminal() const;

  SoleOwnership<PosixTerminal> owner_{"PosixTerminal: only one may own the terminal at a time\n"};
  const int input_fd_;
  const int output_fd_;
  const bool input_is_tty_;
  const bool output_is_tty_;
  // The input's keyboard when it is a virtual console; null otherwise.
  const std::unique_ptr<VirtualConsoleKeyboard> console_keyboard_;
  // Standard error while it is the output terminal; the final restore gives it back.
  ErrorCapture error_capture_{error_capture::Platform(),
                              error_capture::StandardErrorIs(output_fd_)};
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  // A byte after every break request the sink took, to end a WaitReadable.
  int break_read_fd_ = -1;
  int break_write_fd_ = -1;
  // The shared terminal state's leave pipe (shared_terminal.h).
  int leave_read_fd_ = -1;
  int leave_write_fd_ = -1;
  // The output's own non-blocking description, -1 where none could be had.
  int write_fd_ = -1;
  // Ends the writer's wait on the output: a stop is coming.
  int writer_wake_read_fd_ = -1;
  int writer_wake_write_fd_ = -1;

  // The writer's, across every write; a stop's, through the stop; the final restore's.
  std::mutex write_mutex_;
  // Held while raw mode is set, and by a stop through the stop, so that a stop between the
  // foreground check and the set cannot leave raw mode set from the background.
  std::mutex modes_mutex_;

  // What waits to be written, handed over by Write; the lock is never held across a write.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;  // handed over, taken, written, or the writer's end
  std::string queued_;
  // What waits holds bytes of the screen's, until one of its frames has gone out.
  bool frame_queued_ = false;
  bool writing_ = false;        // the writer has a batch in hand
  bool writer_ending_ = false;  // asked to end once nothing waits
  bool writer_ended_ = false;
  std::atomic<bool> hold_{false};  // a stop is coming: drop what waits, it is drawn anew
  std::thread writer_;
  std::mutex writer_join_mutex_;

  ReadAhead input_buffer_;  // redirected input; the program's thread only

  const std::thread::id owner_thread_ = std::this_thread::get_id();  // the constructing thread
  sigset_t caller_signal_mask_{};  // its signal mask, given back once the reader has stopped
  std::thread reader_;
  std::mutex lifecycle_mutex_;  // starting and stopping the reader thread
  OnceOnly watcher_once_;
  std::atomic<KeySink*> sink_{nullptr};
  std::atomic<bool> stop_{false};
  // Keyboard input: decoding, its deadlines and the kitty handshake. StartWatcher's until it
  // publishes the sink, the reader thread's from then on.
  TerminalInput input_;
  // Raw mode, once the watcher has set it: what a continue after a stop sets again.
  termios raw_mode_{};
  std::atomic<bool> raw_wanted_{false};
  bool kitty_repush_ = false;   // the reader thread's: the flags were popped for a stop
  bool in_background_ = false;  // the reader thread's: continued in the background

  WatcherHandlerSlot resize_handler_;
  std::atomic<TerminalEncoding> encoding_{TerminalEncoding::kUtf8};
  // A frame of the screen's, which covers the probe's glyphs, has gone out (set by the writer,
  // under the write lock).
  std::atomic<bool> probe_covered_{false};
  bool leave_done_ = false;  // LeaveNoReplyBehind's; the reader's, then the program's thread's
  WatcherHandlerSlot encoding_handler_;
};

}  // namespace kestrelon::host::posix
