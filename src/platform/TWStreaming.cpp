/*
 * Implements assignment between persistent objects and a text writer and reader of their
 * properties. Both filers run the object's DefineProperties. The writer prints each property that
 * has data as its name, " =" and its values. The reader parses one name, then lets the definition
 * matching it read the values. Current and Handled carry that property between the calls and name
 * it in read errors.
 */
#include "platform/TWStreaming.h"

#include <cctype>
#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>

#include "platform/TWStrings.h"

void TPersistent::Assign(const TPersistent* Source) {
  if (Source)
    Source->AssignTo(this);
  else
    AssignError(nullptr);
}

// Roles swap here: Dest raises the error, so the message reads "Cannot assign a <this> to a
// <Dest>".
void TPersistent::AssignTo(TPersistent* Dest) const {
  Dest->AssignError(this);
}

void TPersistent::DefineProperties(TFiler&) {}

void TPersistent::AssignError(const TPersistent* Source) const {
  throw EConvertError("Cannot assign a " + (Source ? Source->ClassName() : std::string("nil")) + " to a " +
                      ClassName());
}

// ------------------------------------------------------------------ writer

void TWriter::WriteProperties(TPersistent& Instance) {
  Instance.DefineProperties(*this);
}

// Each value brings its own leading space, so a list of 3, 5 and 8 gives "Integers = ( 3 5 8 )".
void TWriter::DefineProperty(const std::string& Name, const TReaderProc&, const TWriterProc& WriteData,
                             bool HasData) {
  if (!HasData || !WriteData) return;
  Out << Name << " =";
  WriteData(*this);
  Out << '\n';
}

void TWriter::WriteInteger(std::int32_t Value) {
  Out << ' ' << Value;
}
void TWriter::WriteListBegin() {
  Out << " (";
}
void TWriter::WriteListEnd() {
  Out << " )";
}

// ------------------------------------------------------------------ reader

void TReader::SkipBlanks() {
  while (In && std::isspace(In.peek())) In.get();
}

void TReader::Expect(char C) {
  SkipBlanks();
  if (In.peek() != C) throw EReadError(std::string("Expected '") + C + "' in property " + Current);
  In.get();
}

// A name is made of letters, digits, '_' and '.'; any other first character gives "Invalid stream
// format". Blank text reads no property.
void TReader::ReadProperties(TPersistent& Instance) {
  for (;;) {
    SkipBlanks();
    if (In.peek() == std::char_traits<char>::eof()) return;
    std::string Name;
    while (std::isalnum(In.peek()) || In.peek() == '_' || In.peek() == '.')
      Name += static_cast<char>(In.get());
    if (Name.empty()) throw EReadError("Invalid stream format");
    Current = Name;
    Expect('=');
    Handled = false;
    Instance.DefineProperties(*this);
    if (!Handled) throw EReadError("Property " + Name + " does not exist");
  }
}

void TReader::DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc&, bool) {
  // The first case-insensitive match wins. A definition without a read procedure does not count,
  // so its property reads as one that does not exist.
  if (Handled || !ReadData || !SameText(Name, Current)) return;
  Handled = true;
  ReadData(*this);
}

std::int32_t TReader::ReadInteger() {
  SkipBlanks();
  std::string Text;
  if (In.peek() == '-' || In.peek() == '+') Text += static_cast<char>(In.get());
  while (std::isdigit(In.peek())) Text += static_cast<char>(In.get());
  // A lone sign leaves no digits and fails in stoll, and 3000000000 exceeds 32 bits; both reach
  // the error below. Characters after the digits stay in the stream for the next read.
  try {
    std::size_t Used = 0;
    const long long Value = std::stoll(Text, &Used);
    if (Used == Text.size() && Value >= INT32_MIN && Value <= INT32_MAX)
      return static_cast<std::int32_t>(Value);
  } catch (const std::logic_error&) {
  }
  throw EReadError("Invalid property value of " + Current);
}

void TReader::ReadListBegin() {
  Expect('(');
}

bool TReader::EndOfList() {
  SkipBlanks();
  // End of text inside a list raises, so "( 3 5" without its closing bracket fails here.
  if (In.peek() == std::char_traits<char>::eof())
    throw EReadError("Unexpected end of list in property " + Current);
  return In.peek() == ')';
}

void TReader::ReadListEnd() {
  Expect(')');
}

std::string WritePropertiesText(TPersistent& Instance, const TPersistent* Ancestor) {
  std::ostringstream Out;
  TWriter Writer(Out);
  Writer.Ancestor = Ancestor;
  Writer.WriteProperties(Instance);
  return Out.str();
}

void ReadPropertiesText(TPersistent& Instance, const std::string& Text) {
  std::istringstream In(Text);
  TReader Reader(In);
  Reader.ReadProperties(Instance);
}
