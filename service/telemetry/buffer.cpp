/*
 * Stores telemetry records as one compact JSON object per line in a file that holds at most
 * kMaxLines lines, so a sender can take the oldest lines and later delete the ones it sent.
 * Append, Take, Remove and Len do their file work inside locked, which holds the file lock while
 * the whole file is read and, where needed, parsed into Contents. Changes go back through rewrite,
 * which replaces the whole file. The only in-place write is an Append to a file that is not full,
 * done as a single O_APPEND write.
 */
#include "telemetry/buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/fd.h"
#include "base/file.h"

namespace orvane::telemetry {

namespace {

// The file as it was read: its readable lines in order, and whether it held
// anything else (empty or broken lines, a last line without its newline).
struct Contents {
  std::vector<std::string> lines;
  bool untidy = false;
};

std::string kindOf(const base::Json& record) {
  auto kind = record.find("kind");
  // A record without a string "kind" is named "?" in the oversize warning.
  return kind != record.end() && kind->is_string() ? kind->get<std::string>() : "?";
}

bool isRecord(std::string_view line) {
  // With exceptions off, text that fails to parse does not throw; it yields no object, so the line
  // counts as unreadable.
  auto j = base::Json::parse(line, nullptr, /*allow_exceptions=*/false);
  return j.is_object();
}

Contents parse(std::string_view text) {
  Contents c;
  while (!text.empty()) {
    auto end = text.find('\n');
    // A last piece without a newline marks the file untidy but is still checked: a complete object
    // there is kept, and a cut-off one is dropped.
    if (end == std::string_view::npos) {
      c.untidy = true;
      end = text.size();
    }
    auto line = text.substr(0, end);
    // An empty line, from two newlines in a row, also fails here and marks the file untidy.
    if (isRecord(line)) {
      c.lines.emplace_back(line);
    } else {
      c.untidy = true;
    }
    // When no newline was found, end equals the size, and the min stops the removal from running
    // past the text.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return c;
}

// Drops the oldest lines beyond `limit`; gives how many went.
std::size_t keepNewest(std::vector<std::string>& lines, std::size_t limit) {
  if (lines.size() <= limit) return 0;
  auto drop = lines.size() - limit;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
  return drop;
}

base::Result<std::string> readFile(const std::filesystem::path& path) {
  auto text = base::ReadFile(path);
  // A missing file reads as an empty buffer; any other read error is passed on.
  if (!text && text.error().as<base::NotFound>()) return std::string();
  return text;
}

}  // namespace

Buffer::Buffer(const std::filesystem::path& stateDir, logx::Logger log)
    : path_(stateDir / "telemetry.jsonl"),
      lock_(stateDir / "telemetry.lock"),
      log_(std::move(log)) {}

template <class Work>
void Buffer::locked(const char* failure, Work&& work) {
  // The result holds the unlock action, which is called once work has returned.
  auto unlock = lock_.Lock();
  if (!unlock) {
    log_.Warnf(failure, unlock.error().text());
    return;
  }
  work();
  (*unlock)();
}

void Buffer::Append(const base::Json& record) {
  if (!record.is_object()) {
    log_.Warnf("line not encodable: %s", "not a JSON object");
    return;
  }
  auto text = base::dumpCompact(record);
  // The limit applies to the encoded line without its newline.
  if (text.size() > kMaxLineBytes) {
    log_.Warnf("line too large (%d bytes, at most %d), dropped: kind=%s", text.size(),
               kMaxLineBytes, logx::OneLine(kindOf(record)));
    return;
  }
  // The lock creates the state directory when it is missing.
  locked("buffer lock unavailable, line dropped: %s", [&] { appendText(text); });
}

// Holding the file lock. A full file is rewritten without its oldest lines;
// otherwise the line is appended with one write. A last line left without
// its newline (a write cut short) gets one first, so that it cannot swallow
// the new record.
void Buffer::appendText(const std::string& text) {
  auto existing = readFile(path_);
  if (existing) {
    // Counting newlines decides cheaply whether the file is full. A file with 2000 newlines, some
    // of them garbage, still takes the rewrite path, and that path clears the garbage.
    auto lines = std::count(existing->begin(), existing->end(), '\n');
    if (static_cast<std::size_t>(lines) >= kMaxLines) {
      auto contents = parse(*existing);
      auto held = contents.lines.size();
      // Keeping 1999 lines lets the new one make 2000, so a file of 2000 records loses only its
      // oldest.
      if (auto dropped = keepNewest(contents.lines, kMaxLines - 1)) {
        log_.Warnf("buffer full (%d lines) → dropping the oldest %d", held, dropped);
      }
      contents.lines.push_back(text);
      rewrite(contents.lines);
      return;
    }
  }
  // On a read error other than not-found, no newline check is possible, and the line is appended
  // as it is.
  std::string line = existing && !existing->empty() && existing->back() != '\n' ? "\n" : "";
  line += text;
  line += '\n';
  // O_APPEND puts the write at the current end of the file. O_NOFOLLOW refuses a symlink in place
  // of the file. The mode 0600 applies only when the file is created.
  base::Fd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    log_.Warnf("buffer not writable, line dropped: %s", base::systemError("open", errno).text());
    return;
  }
  ssize_t n = ::write(fd.get(), line.data(), line.size());
  // A short write leaves part of a line behind; the next append finds no trailing newline and adds
  // one first.
  if (n != static_cast<ssize_t>(line.size())) {
    auto why = n < 0 ? base::systemError("write", errno).text() : std::string("short write");
    log_.Warnf("buffer not writable, line dropped: %s", why);
  }
}

std::vector<std::string> Buffer::Take(std::size_t max) {
  std::vector<std::string> taken;
  locked("buffer lock unavailable: %s", [&] {
    auto text = readFile(path_);
    if (!text) {
      log_.Warnf("buffer not readable: %s", text.error().text());
      return;
    }
    auto contents = parse(*text);
    auto held = contents.lines.size();
    // An overfull file is trimmed, and marking it untidy makes rewrite store the trim on disk.
    if (auto dropped = keepNewest(contents.lines, kMaxLines)) {
      log_.Warnf("buffer holds %d lines → dropping the oldest %d", held, dropped);
      contents.untidy = true;
    }
    // The file is rewritten only when it held unreadable or excess lines.
    if (contents.untidy) rewrite(contents.lines);
    // Taken lines stay in the file until Remove deletes them.
    auto count = std::min(max, contents.lines.size());
    taken.assign(contents.lines.begin(),
                 contents.lines.begin() + static_cast<std::ptrdiff_t>(count));
  });
  return taken;
}

void Buffer::Remove(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // The views point into `lines`, which outlives the locked call.
  std::unordered_set<std::string_view> gone(lines.begin(), lines.end());
  locked("buffer lock unavailable, sent lines stay: %s", [&] {
    auto text = readFile(path_);
    if (!text) {
      log_.Warnf("buffer not readable, sent lines stay: %s", text.error().text());
      return;
    }
    auto contents = parse(*text);
    // Whole lines are matched byte for byte. Every copy of a given line in the file goes, and
    // given lines that are not in the file are ignored.
    auto removed =
        std::erase_if(contents.lines, [&](const std::string& l) { return gone.contains(l); });
    if (removed > 0 || contents.untidy) rewrite(contents.lines);
  });
}

std::size_t Buffer::Len() {
  std::size_t count = 0;
  locked("buffer lock unavailable: %s", [&] {
    auto text = readFile(path_);
    // A read error leaves the count at 0 without a warning.
    if (text) count = parse(*text).lines.size();
  });
  return count;
}

// Holding the file lock. A failed rewrite leaves the old file in place.
void Buffer::rewrite(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    // Every kept line gets its newline, so a rewritten file parses with no untidiness.
    text += line;
    text += '\n';
  }
  if (auto written = base::WriteFileAtomic(path_, text, 0600); !written) {
    log_.Warnf("buffer not rewritten: %s", written.error().text());
  }
}

}  // namespace orvane::telemetry
