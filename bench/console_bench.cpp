/*
 * Three benchmarks time screen drawing and also report, as a "bytes" counter, how much output each
 * draw or write costs. A fake terminal adds up the lengths it is given and drops the text, so no
 * real terminal's speed enters the figures. Two of them present a prepared grid straight to the
 * renderer; the third goes through the console on a stub host.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "screen/console.h"
#include "screen/terminal_renderer.h"

namespace kestrelon::screen {
namespace {

// A terminal that only counts what it is sent.
class CountingOutput final : public host::TerminalOutput {
 public:
  void Write(std::string_view bytes) override { bytes_ += bytes.size(); }
  Size GetSize() const override { return {}; }
  bool IsTerminal() const override { return true; }
  void AddRestoreSequence(std::string_view) override {}
  void SetResizeHandler(std::function<void()>) override {}
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// Just enough host for a console that never fails.
struct QuietHost {
  struct : host::Clock {
    host::WallTime Now() override { return {}; }
  } clock;
  struct : host::KeyboardDevice {
    bool IsInteractive() const override { return false; }
    int ReadByte() override { return kEndOfInput; }
    void WaitReadable() override {}
    void StartWatcher(host::KeySink&) override {}
    void StopWatcher() override {}
  } keyboard;
  struct : host::ProcessControl {
    [[noreturn]] void Exit(int) override { std::abort(); }
    void Pause(std::chrono::milliseconds) override {}
  } process;
  // Declared last because members are initialised in order, and this one is built from the three
  // devices above.
  host::Host host{clock, keyboard, process};
};

// Text in every colour pair, blinking included, box glyphs among letters.
CellGrid MixedScreen() {
  CellGrid cells{};
  constexpr std::string_view kGlyphs = "Kestrelon \xc9\xcd\xbb\xba\xdb\xb0\xc4\xb3";
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      // The attribute changes every five columns. As 7 is odd, sixteen runs give sixteen different
      // low nibbles, while the row moves the high one: row 2, column 12 is run 2, so 32 + 14 =
      // 0x2E.
      const int run = column / 5;
      cells[row][column] = Cell{static_cast<std::uint8_t>(kGlyphs[(row + column) % kGlyphs.size()]),
                                static_cast<std::uint8_t>((row * 16 + run * 7) & 0xFF)};
    }
  }
  return cells;
}

void BM_DrawFullScreenFromBlank(benchmark::State& state) {
  const CellGrid mixed = MixedScreen();
  CountingOutput output;
  std::size_t presents = 0;
  for (auto _ : state) {
    // A new renderer each pass keeps an earlier present from making this one cheaper; its
    // construction and destruction are timed too.
    TerminalRenderer renderer(output);
    renderer.Present(mixed, 25, 80);
    ++presents;
  }
  state.counters["bytes"] = static_cast<double>(output.bytes()) / static_cast<double>(presents);
}
BENCHMARK(BM_DrawFullScreenFromBlank);

void BM_RedrawOneChangedCell(benchmark::State& state) {
  CellGrid cells = MixedScreen();
  CountingOutput output;
  TerminalRenderer renderer(output);
  renderer.Present(cells, 1, 1);
  // The first full draw is subtracted below, leaving only the redraws.
  const std::size_t first = output.bytes();
  std::size_t presents = 0;
  for (auto _ : state) {
    // Flipping the low bit makes the cell differ from the last present every time: here 0xC4 and
    // 0xC5 alternate.
    cells[12][40].code ^= 1;
    renderer.Present(cells, 13, 42);
    ++presents;
  }
  state.counters["bytes"] =
      static_cast<double>(output.bytes() - first) / static_cast<double>(presents);
}
BENCHMARK(BM_RedrawOneChangedCell);

// One console line through the renderer, as the layout writes its panels.
void BM_ConsoleWriteLine(benchmark::State& state) {
  CountingOutput output;
  TerminalRenderer renderer(output);
  QuietHost host;
  Console console(host.host, &renderer);
  std::size_t writes = 0;
  for (auto _ : state) {
    console.SetColors(static_cast<int>(writes % 16), 1);
    // Rows run from 1 to 24 and then wrap. A row comes round again after 24 writes with its colour
    // moved by 8, so the same text never repeats in the same colour there on the next visit.
    console.MoveCursor(static_cast<int>(1 + writes % 24), 20);
    console.WriteText("The Speed is About  9 MHz");
    ++writes;
  }
  state.counters["bytes"] = static_cast<double>(output.bytes()) / static_cast<double>(writes);
}
BENCHMARK(BM_ConsoleWriteLine);

}  // namespace
}  // namespace kestrelon::screen
