// Rate limits of the log lines a peer can cause, with counts of the lines left out.
#include "log_limit.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pelarin/foundation.h"

namespace pelarin {

namespace {

constexpr size_t kLineBytes = 256;
// Every kind that has written or left out a line, for the flush of owed counts.
std::atomic<LogLimit*> g_kinds{nullptr};

// The opening of a line, up to its end or kLogKindNameChars characters, into `name`.
void CopyName(char* name, const char* text) {
  size_t n = 0;
  while (n < kLogKindNameChars && text[n] != '\0' && text[n] != '\n') {
    name[n] = text[n];
    ++n;
  }
  name[n] = '\0';
}

// The budgets of all kinds together (log_limit.h).
LineBudget g_lines{kLimitedLinesPerSecond, kLimitedLinesBurst};
LineBudget g_counts{kCountLinesPerSecond, kCountLinesBurst};
// The kind whose count was written last: the next flush starts after it, so that every kind's
// count comes in turn.
std::atomic<LogLimit*> g_last_counted{nullptr};

// Writes the count of a kind's lines left out when the budget of counts allows it; else the kind
// owes it still.
void LogLeftOut(LogLimit& kind, uint64_t count, const char* name, int64_t now_ms) {
  if (count == 0) return;
  if (!g_counts.Take(now_ms, 0)) {
    kind.Owe(count);
    return;
  }
  g_last_counted.store(&kind);
  Qeltmlog(1, "[QELTM]%llu lines left out since the last \"%s\"\n", static_cast<unsigned long long>(count), name);
}

}  // namespace

bool LineBudget::Take(int64_t now_ms, uint32_t keep) {
  while (busy_.exchange(true, std::memory_order_acquire)) {
  }
  const int64_t full = int64_t{burst_} * kMilli;
  if (!started_) {
    started_ = true;
    milli_lines_ = full;
    last_ms_ = now_ms;
  } else if (now_ms > last_ms_) {
    milli_lines_ = std::min(full, milli_lines_ + (now_ms - last_ms_) * per_second_);
    last_ms_ = now_ms;
  }
  const bool taken = milli_lines_ >= (int64_t{keep} + 1) * kMilli;
  if (taken) milli_lines_ -= kMilli;
  busy_.store(false, std::memory_order_release);
  return taken;
}

void LineBudget::Fill() {
  while (busy_.exchange(true, std::memory_order_acquire)) {
  }
  started_ = false;
  busy_.store(false, std::memory_order_release);
}

int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LogLimit::Lock() {
  while (busy_.exchange(true, std::memory_order_acquire)) {
  }
}

void LogLimit::Register() {
  if (registered_.exchange(true)) return;
  LogLimit* head = g_kinds.load();
  do {
    next_ = head;
  } while (!g_kinds.compare_exchange_weak(head, this));
}

bool LogLimit::Allow(int64_t now_ms, bool count_left_out, uint64_t* left_out) {
  Register();
  Lock();
  if (!window_open_ || now_ms - window_start_ms_ >= kLogWindowMillis) {
    window_open_ = true;
    window_start_ms_ = now_ms;
    in_window_ = 0;
  }
  const bool allowed = in_window_ < lines_per_window_;
  if (allowed) {
    ++in_window_;
    *left_out = left_out_;
    left_out_ = 0;
  } else if (count_left_out) {
    ++left_out_;
  }
  Unlock();
  return allowed;
}

void LogLimit::Owe(uint64_t lines) {
  Lock();
  left_out_ += lines;
  Unlock();
}

void LogLimit::Name(const char* text) {
  Lock();
  CopyName(name_, text);
  Unlock();
}

uint64_t LogLimit::TakeOwed(int64_t now_ms, char* name) {
  Lock();
  uint64_t owed = 0;
  if (left_out_ > 0 && now_ms - window_start_ms_ >= kLogWindowMillis) {
    owed = left_out_;
    left_out_ = 0;
    memcpy(name, name_, sizeof name_);
  }
  Unlock();
  return owed;
}

void LogLimited(LogLimit& kind, int level, const char* format, ...) {
  uint64_t left_out = 0;
  const int64_t now_ms = SteadyMillis();
  if (!kind.Allow(now_ms, true, &left_out)) return;
  char text[kLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kind.Name(text);  // the kind its count names, written or not
  if (!g_lines.Take(now_ms, level > 0 ? 0 : kLinesKeptForWarnings)) {
    kind.Owe(left_out + 1);
    return;
  }
  Qeltmlog(level, "%s", text);
  char name[kLogKindNameChars + 1];
  CopyName(name, text);
  LogLeftOut(kind, left_out, name, now_ms);
}

void FlushLeftOutLines(int64_t now_ms) {
  // Every kind once, from the one after the kind counted last, round to it.
  LogLimit* const head = g_kinds.load();
  LogLimit* const last = g_last_counted.load();
  LogLimit* const start = last != nullptr && last->next_ != nullptr ? last->next_ : head;
  LogLimit* kind = start;
  while (kind != nullptr) {
    char name[kLogKindNameChars + 1];
    const uint64_t owed = kind->TakeOwed(now_ms, name);
    LogLeftOut(*kind, owed, name, now_ms);
    kind = kind->next_ != nullptr ? kind->next_ : head;
    if (kind == start) break;
  }
}

}  // namespace pelarin

namespace pelarin {

void RestartLogWindows() {
  for (LogLimit* kind = g_kinds.load(); kind != nullptr; kind = kind->next_) {
    kind->Lock();
    kind->window_open_ = false;
    kind->Unlock();
  }
  g_lines.Fill();
  g_counts.Fill();
}

}  // namespace pelarin
