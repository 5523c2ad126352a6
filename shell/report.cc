// The JSON and JUnit XML reports of a batch run.
#include "shell/report.h"

#include <cstdio>

#include "dos/cp437.h"
#include "msgfile/format.h"

namespace shell {

namespace {

// UTF-8 of a code page 437 text; control characters (line breaks, tabs) stay
// themselves rather than becoming the glyphs a DOS screen shows for them.
std::string Utf8(const std::string& cp437) {
  // Text is cut into runs at control characters. Each run goes through the code page conversion,
  // while the control bytes between runs are copied unchanged. For "a\tb" the tab at index 1
  // flushes "a", is appended itself and sets start to 2.
  std::string out;
  size_t start = 0;
  // The index goes one past the last character, so the end of the text flushes the final run just
  // as a control character would. An empty text makes one pass and converts an empty run.
  for (size_t i = 0; i <= cp437.size(); ++i) {
    const bool end = i == cp437.size();
    const unsigned char c = end ? 0 : static_cast<unsigned char>(cp437[i]);
    if (end || c < 0x20 || c == 0x7F) {
      out += dos::Cp437ToUtf8(std::string_view(cp437).substr(start, i - start));
      if (!end) out += static_cast<char>(c);
      start = i + 1;
    }
  }
  return out;
}

// A JSON string of a code page 437 text (or of an ASCII one).
std::string JsonString(const std::string& cp437) {
  // Conversion comes before escaping. In UTF-8 each byte of a multi-byte character is 0x80 or
  // above, so none can be mistaken for a quote, a backslash or a control character below.
  const std::string utf8 = Utf8(cp437);
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a byte such as 0xC3 would be negative and fall
  // into the c < 0x20 branch.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += kxfmt::Format("\\u%04x", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Fixed notation with three decimals, so 1.5 gives 1.500 and never an exponent. ReportJUnit uses
// it for its time attributes as well.
std::string JsonNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// XML character data or attribute value of a code page 437 text.
std::string Xml(const std::string& cp437) {
  // Escaping in a single pass keeps the ampersands of the entities it adds from being escaped
  // again. The single quote is left alone, so attribute values built from this must stand in
  // double quotes.
  const std::string utf8 = Utf8(cp437);
  std::string out;
  for (unsigned char c : utf8) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      // As a character reference, a line break survives in an attribute, where an XML parser would
      // turn a raw one into a space.
      case '\n': out += "&#10;"; break;
      default:
        // XML 1.0 takes no other control character.
        if ((c < 0x20 && c != '\t') || c == 0x7F) out += '?';
        else out += static_cast<char>(c);
    }
  }
  return out;
}

std::string DifferenceLine(const ReportedDifference& d) {
  std::string line = d.kind + ": " + d.path;
  if (!d.field.empty()) line += " (" + d.field + ")";
  // One empty side is spelled out as "nothing"; when both are empty the whole clause is dropped.
  if (!d.expected.empty() || !d.found.empty()) {
    line += ": expected " + (d.expected.empty() ? std::string("nothing") : d.expected) +
            ", found " + (d.found.empty() ? std::string("nothing") : d.found);
  }
  if (d.line != 0) line += kxfmt::Format(" [definition file line %u]", d.line);
  return line;
}

}  // namespace

std::string ReportJson(const BatchReport& r) {
  std::string out = "{\n";
  out += "  \"report\": \"kelvadex-batch\",\n  \"report_version\": 1,\n";
  out += "  \"product\": " + JsonString(r.product) + ",\n";
  out += "  \"kelvadex_version\": " + JsonString(r.kelvadex_version) + ",\n";
  out += "  \"target\": {\"kind\": " + JsonString(r.target_kind) +
         ", \"version\": " + JsonString(r.target_version) +
         ", \"test_directory\": " + JsonString(r.test_directory) +
         ", \"definition_file\": " + JsonString(r.definition_file) + "},\n";
  out += "  \"categories\": [";
  for (size_t i = 0; i < r.categories.size(); ++i) {
    // The separator precedes every item but the first, since JSON allows no trailing comma.
    out += (i ? ", " : "") + JsonString(r.categories[i]);
  }
  out += "],\n";
  out += "  \"verdict\": " + JsonString(r.verdict) + ",\n";
  out += kxfmt::Format("  \"exit_status\": %d,\n", r.exit_status);
  out += "  \"reason\": " + (r.reason.empty() ? std::string("null") : JsonString(r.reason)) + ",\n";
  out += "  \"ending\": " + (r.ending.empty() ? std::string("null") : JsonString(r.ending)) + ",\n";
  // This depends on the ending, not on the closing line's own text, so both keys are null
  // together.
  out += "  \"closing_line\": " +
         (r.ending.empty() ? std::string("null") : JsonString(r.closing_line)) + ",\n";
  out += "  \"started\": " + JsonString(r.started) + ",\n";
  out += "  \"seconds\": " + JsonNumber(r.seconds) + ",\n";
  out += "  \"counts\": {";
  for (size_t i = 0; i < r.counts.size(); ++i) {
    // The names become object keys in vector order, so they need to be distinct.
    out += (i ? ", " : "") + JsonString(r.counts[i].first) + kxfmt::Format(": %u", r.counts[i].second);
  }
  out += "},\n";
  out += "  \"phase_seconds\": {";
  for (size_t i = 0; i < r.phase_seconds.size(); ++i) {
    out += (i ? ", " : "") + JsonString(r.phase_seconds[i].first) + ": " +
           JsonNumber(r.phase_seconds[i].second);
  }
  out += "},\n";
  out += "  \"differences\": [";
  for (size_t i = 0; i < r.differences.size(); ++i) {
    const ReportedDifference& d = r.differences[i];
    out += i ? ",\n    " : "\n    ";
    out += "{\"kind\": " + JsonString(d.kind) + ", \"phase\": " + JsonString(d.phase) +
           ", \"category\": " + JsonString(d.category) + ", \"path\": " + JsonString(d.path) +
           ", \"field\": " + JsonString(d.field) + ", \"expected\": " + JsonString(d.expected) +
           ", \"found\": " + JsonString(d.found) +
           ", \"line\": " + (d.line != 0 ? kxfmt::Format("%u", d.line) : std::string("null")) + "}";
  }
  // An empty list closes on the same line as "[]"; otherwise the bracket gets a line of its own.
  out += r.differences.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

std::string ReportJUnit(const BatchReport& r) {
  size_t failures = 0;
  // Counts checks that found differences, not the differences: a check with five adds 1.
  for (const ReportedCheck& c : r.checks) failures += c.differences.empty() ? 0 : 1;
  // Compared with the exact verdict text, so a change to that wording must be made here too.
  const bool error = r.verdict == "could not run";
  // The test cases are collected separately because the properties element is written ahead of
  // them.
  std::string cases;
  for (const ReportedCheck& c : r.checks) {
    cases += "    <testcase classname=\"kelvadex." + Xml(c.category) + "\" name=\"" +
             Xml(c.category_label + ": " + c.phase) + "\" time=\"" + JsonNumber(c.seconds) + "\"";
    if (c.differences.empty()) {
      cases += "/>\n";
      continue;
    }
    std::string text;
    // Each index must be below r.differences.size(), as the access is unchecked. The joined lines
    // are escaped once, when the failure element is written.
    for (size_t index : c.differences) text += DifferenceLine(r.differences[index]) + "\n";
    cases += ">\n      <failure type=\"differences\" message=\"" +
             Xml(kxfmt::Format("%u differences", static_cast<unsigned>(c.differences.size()))) +
             "\">" + Xml(text) + "</failure>\n    </testcase>\n";
  }
  if (error) {
    cases += "    <testcase classname=\"kelvadex\" name=\"run\" time=\"" + JsonNumber(r.seconds) +
             "\">\n      <error type=\"could not run\" message=\"" + Xml(r.reason) + "\">" +
             Xml(r.reason) + "</error>\n    </testcase>\n";
  }
  // The added "run" case counts as a test: four checks and an error give tests="5" errors="1".
  const size_t tests = r.checks.size() + (error ? 1 : 0);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += kxfmt::Format("<testsuites tests=\"%u\" failures=\"%u\" errors=\"%u\">\n",
                       static_cast<unsigned>(tests), static_cast<unsigned>(failures), error ? 1u : 0u);
  out += "  <testsuite name=\"" + Xml("kelvadex: " + r.product) + "\" " +
         kxfmt::Format("tests=\"%u\" failures=\"%u\" errors=\"%u\" ", static_cast<unsigned>(tests),
                       static_cast<unsigned>(failures), error ? 1u : 0u) +
         "time=\"" + JsonNumber(r.seconds) + "\" timestamp=\"" + Xml(r.started) + "\">\n";
  out += "    <properties>\n";
  out += "      <property name=\"product\" value=\"" + Xml(r.product) + "\"/>\n";
  out += "      <property name=\"kelvadex_version\" value=\"" + Xml(r.kelvadex_version) + "\"/>\n";
  out += "      <property name=\"target\" value=\"" + Xml(r.target_version) + "\"/>\n";
  out += "      <property name=\"verdict\" value=\"" + Xml(r.verdict) + "\"/>\n";
  // Without a closing line both properties are left out, where the JSON report writes null.
  if (!r.ending.empty()) {
    out += "      <property name=\"ending\" value=\"" + Xml(r.ending) + "\"/>\n";
    out += "      <property name=\"closing_line\" value=\"" + Xml(r.closing_line) + "\"/>\n";
  }
  out += "    </properties>\n";
  out += cases;
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace shell
