// Token searches, line writing and helpers of the configuration text format.
#include "configuration_text.h"

#include <algorithm>
#include <cstring>

namespace configuration_text {

namespace {
// The position of each word is its enum value, because TypeWord indexes by the value and
// TypeFromWord casts the index back.
constexpr std::string_view kTypeWords[] = {"integer", "double", "string", "container"};
constexpr std::string_view::size_type npos = std::string_view::npos;
}  // namespace

Result ParseElement(std::string_view span, std::string_view open_tag, std::string_view close_tag, Element* element,
                    ElementStop* stop) {
  ElementStop ignored;
  if (stop == nullptr) stop = &ignored;
  *stop = ElementStop{ElementFault::kNoOpening, 0};
  const std::size_t open = span.find(open_tag);
  if (open == npos) return RESULT_BAD_FORMAT;
  *stop = ElementStop{ElementFault::kNoName, open};
  const std::size_t name = span.find(kNameAttribute, open + open_tag.size());
  if (name == npos) return RESULT_BAD_FORMAT;
  const std::size_t name_begin = name + kNameAttribute.size();
  stop->fault = ElementFault::kHeadingNotClosed;
  const std::size_t heading_end = span.find('>', name_begin);
  if (heading_end == npos) return RESULT_BAD_FORMAT;
  stop->fault = ElementFault::kNotClosed;
  const std::size_t close = span.find(close_tag, heading_end + 1);
  if (close == npos) return RESULT_BAD_FORMAT;
  stop->fault = ElementFault::kNone;
  // Name and body are views into span, so span's storage must outlive the element; the name is the
  // raw text between the attribute and '>'.
  element->name = span.substr(name_begin, heading_end - name_begin);
  // The body ends at the first close tag after the heading; depth is not counted here.
  element->body = span.substr(heading_end + 1, close - heading_end - 1);
  return RESULT_OK;
}

Result ForEachChildSpan(std::string_view body, std::string_view open_tag, std::string_view close_tag,
                        const std::function<Result(std::string_view)>& parse_child) {
  std::size_t position = 0;
  for (;;) {
    // Each child runs from an opening to the first closing after it, with no nesting; an opening
    // without a closing ends the walk with RESULT_OK.
    const std::size_t open = body.find(open_tag, position);
    if (open == npos) return RESULT_OK;
    const std::size_t close = body.find(close_tag, open + open_tag.size());
    if (close == npos) return RESULT_OK;
    const std::size_t end = close + close_tag.size();
    const Result result = parse_child(body.substr(open, end - open));
    if (result == RESULT_OUT_OF_MEMORY) return result;
    position = end;
  }
}

// Returns the offset just past the closing that matches the opening at `open`, or npos when the
// span runs out first; for opening, opening, closing, closing, depth goes 1, 2, 1, 0 and the end
// of the second closing is returned.
std::size_t FindRecordEnd(std::string_view span, std::size_t open) {
  // Each tag is searched for once: the nearer of the next opening and the next closing is taken,
  // and only the one taken is searched for again, so the walk stays linear in the span.
  std::size_t depth = 1;
  std::size_t cursor = open + kRecordOpen.size();
  std::size_t next_open = span.find(kRecordOpen, cursor);
  std::size_t next_close = span.find(kRecordClose, cursor);
  for (;;) {
    if (next_close == npos) return npos;
    if (next_open != npos && next_open < next_close) {
      ++depth;
      cursor = next_open + kRecordOpen.size();
      next_open = span.find(kRecordOpen, cursor);
      continue;
    }
    cursor = next_close + kRecordClose.size();
    if (--depth == 0) return cursor;
    next_close = span.find(kRecordClose, cursor);
  }
}

std::string_view TypeWord(ConfigurationRecordType type) {
  const std::size_t index = static_cast<std::size_t>(type);
  // A value outside the table gives an empty view rather than an out-of-range read.
  return index < std::size(kTypeWords) ? kTypeWords[index] : std::string_view();
}

bool TypeFromWord(std::string_view word, ConfigurationRecordType* type) {
  for (std::size_t index = 0; index < std::size(kTypeWords); ++index) {
    if (word == kTypeWords[index]) {
      *type = static_cast<ConfigurationRecordType>(index);
      return true;
    }
  }
  return false;
}

void KeepWords(std::string* target, const std::function<std::string()>& make_words) {
  try {
    *target = make_words();
  } catch (const std::bad_alloc&) {
    *target = "no memory";  // short enough for the string's own buffer
  }
}

std::size_t LineAt(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

Result AssignText(std::string* target, std::string_view text) {
  try {
    target->assign(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    return RESULT_OUT_OF_MEMORY;
  }
  return RESULT_OK;
}

void LineWriter::Line(std::size_t indent, std::initializer_list<std::string_view> parts) {
  PutSpaces(indent);
  for (std::string_view part : parts) Put(part);
  Put(kLineEnd);
}

void LineWriter::Put(std::string_view text) {
  // With a null destination only the length grows; with a destination, the caller must have sized
  // it from a measuring pass.
  if (destination_ != nullptr) std::memcpy(destination_ + *length_, text.data(), text.size());
  *length_ += text.size();
}

void LineWriter::PutSpaces(std::size_t count) {
  if (destination_ != nullptr) std::memset(destination_ + *length_, ' ', count);
  *length_ += count;
}

}  // namespace configuration_text
