#pragma once
// Persistent objects and a small text streaming of their named properties:
// each object defines its properties through a filer, the writer emits those
// that have data, the reader hands each property it meets to the object's
// reader procedure. The text form is one property per line:
//   Min = 1
//   Integers = ( 3 5 8 )

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

// An object that cannot be assigned from the given source.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stream that does not hold what the reader expects.
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFiler;
class TReader;
class TWriter;

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // Copies Source into this object. The base asks Source to assign itself to
  // this one, which raises EConvertError ("Cannot assign a <source> to a <this>").
  virtual void Assign(const TPersistent* Source);
  virtual std::string ClassName() const { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent* Dest) const;
  // Defines the object's streamed properties; the base defines none.
  virtual void DefineProperties(TFiler& Filer);
  void AssignError(const TPersistent* Source) const;

  friend class TReader;
  friend class TWriter;
};

using TReaderProc = std::function<void(TReader&)>;
using TWriterProc = std::function<void(TWriter&)>;

class TFiler {
 public:
  virtual ~TFiler() = default;
  // The object that the written one is compared with; nil for none.
  const TPersistent* Ancestor = nullptr;
  // One property: the writer writes it when HasData, the reader reads it
  // when it is the property at hand.
  virtual void DefineProperty(const std::string& Name, const TReaderProc& ReadData,
                              const TWriterProc& WriteData, bool HasData) = 0;
};

class TWriter : public TFiler {
 public:
  explicit TWriter(std::ostream& Out) : Out(Out) {}
  // Writes every property of Instance that has data.
  void WriteProperties(TPersistent& Instance);
  void DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                      bool HasData) override;
  void WriteInteger(std::int32_t Value);
  void WriteListBegin();
  void WriteListEnd();

 private:
  std::ostream& Out;
};

class TReader : public TFiler {
 public:
  explicit TReader(std::istream& In) : In(In) {}
  // Reads properties until the end of the stream; a property that Instance
  // does not define raises EReadError.
  void ReadProperties(TPersistent& Instance);
  void DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                      bool HasData) override;
  std::int32_t ReadInteger();
  void ReadListBegin();
  // True when the next item is the end of the list.
  bool EndOfList();
  void ReadListEnd();

 private:
  void SkipBlanks();
  void Expect(char C);

  std::istream& In;
  std::string Current;  // name of the property being read
  bool Handled = false;
};

// The properties of Instance as text, written against Ancestor (nil for none).
std::string WritePropertiesText(TPersistent& Instance, const TPersistent* Ancestor = nullptr);
// Reads the properties of Text into Instance.
void ReadPropertiesText(TPersistent& Instance, const std::string& Text);
