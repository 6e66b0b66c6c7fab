// Drives HostConsole through one scripted sequence so that its terminal
// behaviour can be watched from outside (tests run it under tmux).
//
//   console_demo lines N       banner, window 3..25, N numbered lines
//   console_demo wrap          an 80-column line, 79 columns and a kanji
//   console_demo ask [MAX]     a question read with ReadLine, then its result
//   console_demo blink         a white line, then a blinking one
//   console_demo report        a fatal report line and the key wait
//   console_demo system N      a full window, then N system lines
//   console_demo break         lines until the break key, then "*Break*"
//   console_demo stream N      N lines at once, then only break checks until
//                              the break key
//   console_demo runs N        the same with each line given whole to
//                              WriteLine, after a text in blinking white
//   console_demo suspend       a host program between Suspend and Resume
//   console_demo job SCENARIO  the scenario in a child process that is the
//                              terminal's foreground job of its own, as a
//                              shell with job control starts it, so that a
//                              stop signal really stops it
//
// Exit status: 0, or 255 after a report; 5 when the window cannot be set.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/sjis_codec.h"
#include "console/host_console.h"

namespace {

using dorozov::HostConsole;
using dorozov::KeyboardLine;

std::string Sjis(std::string_view utf8) { return dorozov::Utf8ToSjis(utf8); }

void Show(HostConsole& console, std::string_view text) {
  console.Write(text);
  console.LineEnd();
}

void KeyWait(HostConsole& console) {
  if (!console.CanWaitForKey()) return;
  console.SystemLineEnd();
  console.SystemWrite("Hit any key to return to system");
  console.Pause();
  console.DiscardKeys();
  console.WaitForKey();
  console.DiscardKeys();
  console.SystemLineEnd();
}

// Clear, banner on rows 1 and 2, window 3..25. False after reporting a
// window that cannot be set.
bool Start(HostConsole& console) {
  console.Clear();
  Show(console, Sjis("ＺＯＲＶＩ  高速ソートプログラム  Version 1.0"));
  Show(console, std::string(20, ' ') + "(C) Demo Console Works");
  if (console.SetWindow(3, 25)) return true;
  console.SystemLineEnd();
  console.SystemWrite("Illegal function call");
  console.SystemLineEnd();
  return false;
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  char piece[4];
  for (unsigned char c : bytes) {
    std::snprintf(piece, sizeof piece, "%02X", c);
    hex += piece;
  }
  return hex;
}

std::string_view EndName(KeyboardLine::End end) {
  switch (end) {
    case KeyboardLine::End::kEnter:
      return "enter";
    case KeyboardLine::End::kBreak:
      return "break";
    case KeyboardLine::End::kEndOfInput:
      return "eof";
  }
  return "?";
}

int Run(HostConsole& console, std::string_view scenario, int count) {
  if (!Start(console)) return 5;
  if (scenario == "lines") {
    for (int i = 1; i <= count; ++i) Show(console, "line " + std::to_string(i));
  } else if (scenario == "wrap") {
    Show(console, std::string(80, 'A'));
    Show(console, std::string(79, 'B') + Sjis("漢字"));
    Show(console, "end");
  } else if (scenario == "ask") {
    console.Write(Sjis("ソートを開始していいですか(Y/N):"));
    const KeyboardLine line = console.ReadLine(count > 0 ? static_cast<std::size_t>(count) : 255);
    const std::string result =
        "text=[" + line.text + "] hex=" + Hex(line.text) + " end=" + std::string(EndName(line.end));
    if (line.end == KeyboardLine::End::kBreak) {
      console.DiscardKeys();
      console.SystemWrite("*Break*");
      console.SystemLineEnd();
      console.SystemWrite(result);
      console.SystemLineEnd();
    } else {
      console.LineEnd();
      Show(console, result);
    }
  } else if (scenario == "blink") {
    Show(console, "white line");
    console.SetAttribute(dorozov::TextAttribute::kBlinkingWhite);
    Show(console, Sjis("ソート中です"));
  } else if (scenario == "report") {
    Show(console, "before the report");
    console.SystemLineEnd();
    console.SystemWrite(
        "File not found in line No line number in module DOROZOV  at address 0000:0000");
    console.SystemLineEnd();
    KeyWait(console);
    return 255;
  } else if (scenario == "system") {
    for (int i = 1; i <= 23; ++i) Show(console, "window " + std::to_string(i));
    for (int i = 1; i <= count; ++i) {
      console.SystemWrite("system " + std::to_string(i));
      console.SystemLineEnd();
    }
  } else if (scenario == "suspend") {
    Show(console, "before the host program");
    console.Suspend();
    // The host program reports the terminal's line mode and writes to the
    // screen, which Resume redraws.
    std::string mode;
    if (FILE* host =
            popen("stty -a | grep -o -- '-\\?icanon' | head -n 1; echo HOST-OUTPUT >&2", "r")) {
      char buffer[64];
      while (std::fgets(buffer, sizeof buffer, host) != nullptr) mode += buffer;
      pclose(host);
    }
    console.Resume();
    while (!mode.empty() && mode.back() == '\n') mode.pop_back();
    Show(console, "host saw " + mode);
  } else if (scenario == "stream") {
    for (int i = 1; i <= count; ++i) Show(console, "line " + std::to_string(i));
    for (console.Refresh(); !console.TakeBreakRequest(); console.Refresh())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    console.SystemWrite("*Break*");
    console.SystemLineEnd();
  } else if (scenario == "runs") {
    console.SetAttribute(dorozov::TextAttribute::kBlinkingWhite);
    console.Write("blinking");
    console.SetAttribute(dorozov::TextAttribute::kWhite);
    console.LineEnd();
    for (int i = 1; i <= count; ++i) console.WriteLine("line " + std::to_string(i));
    for (console.Refresh(); !console.TakeBreakRequest(); console.Refresh())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    console.SystemWrite("*Break*");
    console.SystemLineEnd();
  } else if (scenario == "break") {
    for (int i = 1; i <= 2000; ++i) {
      console.Refresh();
      if (console.TakeBreakRequest()) {
        console.DiscardKeys();
        console.SystemWrite("*Break*");
        KeyWait(console);
        return 0;
      }
      Show(console, "working " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 1;
  } else {
    return 2;
  }
  return 0;
}

// Makes the calling process's group the terminal's foreground group.
void TakeForeground(pid_t group) {
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(STDIN_FILENO, group);
  signal(SIGTTOU, SIG_DFL);
}

// Runs the rest of the command line in a child of its own process group,
// the foreground one, and waits for its end (not for stops).
int RunAsJob(char** argv) {
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    TakeForeground(getpgrp());
    execv("/proc/self/exe", argv + 1);
    _exit(127);
  }
  setpgid(child, child);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  TakeForeground(getpgrp());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "job") return RunAsJob(argv);
  if (argc < 2) {
    std::fputs(
        "usage: console_demo [job] lines|wrap|ask|blink|report|system|break|stream|runs|suspend "
        "[N]\n",
        stderr);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  HostConsole console;
  const int status = Run(console, argv[1], count);
  console.Restore();
  return status;
}
