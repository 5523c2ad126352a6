/*
 * Tests the record codecs, the Reader and Writer under them, and the log-in proofs of
 * wire/scram.h, all in memory without a socket. The record tests encode, decode and encode again,
 * comparing the bytes so that a field lost on the way shows up. The field tests pin down how
 * Reader fails, which the decoders depend on when they check failed() once at the end. The log-in
 * tests build both sides of an exchange from the shared Exchange values and change one input at a
 * time.
 */
#include "wire/fsproto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "wire/scram.h"

namespace {

using fsproto::Reader;
using fsproto::Writer;

// The numeric fields get distinct values, so two fields swapped between encoder and decoder would
// not pass unseen. The name has the full 12 characters an entry can hold.
fsproto::EntryInfo SampleEntry() {
  fsproto::EntryInfo e;
  e.scan_sequence = 7;
  e.attributes = fsproto::kEntryDirectory | fsproto::kEntryHidden;
  std::strcpy(e.name, "LONGNAME.EXT");
  e.name_length = 12;
  e.creation_date_time = 0x5A3C7B20;
  e.inherited_rights_mask = 0x00FB;
  e.maximum_space = 4096;
  e.owner_id = 0x10001;
  e.modify_date_time = 0x11112222;
  e.modifier_id = 3;
  e.archive_date_time = 0x33334444;
  e.archiver_id = 4;
  e.last_access_date = 0x5A3C;
  e.data_size = 123456;
  e.trustee_rights = 0x1FF;
  return e;
}

TEST(FileServiceRecords, EntryInfoSurvivesTheWire) {
  const fsproto::EntryInfo in = SampleEntry();
  Writer w;
  fsproto::EncodeEntry(in, &w);
  Reader r(w.data());
  fsproto::EntryInfo out;
  ASSERT_TRUE(fsproto::DecodeEntry(&r, &out));
  // Done() shows that the decoder consumed exactly what the encoder wrote; a field left unread
  // would leave bytes over.
  EXPECT_TRUE(r.Done());
  // Every field came back: the record encodes as before.
  Writer again;
  fsproto::EncodeEntry(out, &again);
  EXPECT_EQ(again.data(), w.data());
  EXPECT_STREQ(out.name, "LONGNAME.EXT");
  EXPECT_EQ(out.trustee_rights, 0x1FF);
}

TEST(FileServiceRecords, FileInfoAndDirEntrySurviveTheWire) {
  fsproto::FileInfo f;
  std::strcpy(f.name, "FOURTEENCHARS!");
  f.attributes = 0x27;
  f.extended_attributes = 0x10;
  // The largest u32, which would come back changed if the size passed through a narrower type.
  f.size = 0xFFFFFFFF;
  f.creation_date = 1;
  f.last_access_date = 2;
  f.last_update_date_time = 3;
  f.owner_id = 4;
  f.last_archive_date_time = 5;
  fsproto::WireDirEntry d{"Mixed Case.txt", 0x21, 99, 0x5A3C, 0x7B20};
  Writer w;
  fsproto::EncodeFileInfo(f, &w);
  fsproto::EncodeDirEntry(d, &w);
  // Both records lie back to back in one payload, so the second decodes properly only if the first
  // stops exactly at its own end.
  Reader r(w.data());
  fsproto::FileInfo f2;
  fsproto::WireDirEntry d2;
  ASSERT_TRUE(fsproto::DecodeFileInfo(&r, &f2));
  ASSERT_TRUE(fsproto::DecodeDirEntry(&r, &d2));
  EXPECT_TRUE(r.Done());
  Writer again;
  fsproto::EncodeFileInfo(f2, &again);
  fsproto::EncodeDirEntry(d2, &again);
  EXPECT_EQ(again.data(), w.data());
  EXPECT_STREQ(f2.name, "FOURTEENCHARS!");
  EXPECT_EQ(d2.name, d.name);
  EXPECT_EQ(d2.attributes, d.attributes);
  EXPECT_EQ(d2.size, d.size);
  EXPECT_EQ(d2.date, d.date);
  EXPECT_EQ(d2.time, d.time);
}

// The whole record is 60 bytes, so cuts of 0 to 59 are tried. At 59 only half of trustee_rights is
// missing and the fields before it have decoded, yet the record must still be refused.
TEST(FileServiceRecords, EveryTruncationOfAnEntryIsRefusedAndLeavesTheRecord) {
  Writer w;
  fsproto::EncodeEntry(SampleEntry(), &w);
  const std::string& whole = w.data();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Reader r(std::string_view(whole).substr(0, cut));
    fsproto::EntryInfo out;
    // A marker value: if DecodeEntry wrote to its output before knowing that the whole record
    // fits, 7 or 0 would stand here instead.
    out.scan_sequence = 0xABCD;
    EXPECT_FALSE(fsproto::DecodeEntry(&r, &out)) << "cut at " << cut;
    EXPECT_EQ(out.scan_sequence, 0xABCDu);
  }
}

TEST(FileServiceRecords, NamesLongerThanTheRecordHoldsAreRefused) {
  Writer w;
  w.U32(1);
  w.U32(0);
  w.Str("THIRTEENCHARS");  // one more than an entry name holds
  Writer tail;
  fsproto::EncodeEntry(fsproto::EntryInfo(), &tail);
  // A default entry has an empty name, so 4 + 4 + 2 skips its sequence, attributes and name
  // length. With the remaining fields all present, the name's length is the one reason left to
  // refuse the payload.
  w.data() += tail.data().substr(4 + 4 + 2);  // the fields after the name
  Reader r(w.data());
  fsproto::EntryInfo e;
  EXPECT_FALSE(fsproto::DecodeEntry(&r, &e));

  Writer f;
  f.Str("FIFTEEN-CHARS!!");
  Reader fr(f.data());
  fsproto::FileInfo fi;
  EXPECT_FALSE(fsproto::DecodeFileInfo(&fr, &fi));
}

// A field that does not fit fails whole: nothing of it is consumed, it reads
// as zero or empty, and every later read fails too.
TEST(FileServiceFields, AFieldThatDoesNotFitConsumesNothing) {
  struct Case {
    const char* what;
    std::string payload;
    std::function<bool(Reader&)> read;  // true when the read gave zero / empty
  };
  // Payloads are built with explicit sizes because some contain NUL bytes. The literals are split
  // before "ab" because a and b are hex digits and would otherwise be taken into the \x00 escape.
  const Case cases[] = {
      {"u16 of one byte", std::string("\x01", 1), [](Reader& r) { return r.U16() == 0; }},
      {"u32 of three bytes", std::string("\x01\x02\x03", 3),
       [](Reader& r) { return r.U32() == 0; }},
      {"string longer than the payload", std::string("\x05\x00" "ab", 4),
       [](Reader& r) { return r.Str().empty(); }},
      {"string with half a length", std::string("\x05", 1),
       [](Reader& r) { return r.Str().empty(); }},
      {"bytes longer than the payload", std::string("\x03\x00\x00\x00" "ab", 6),
       [](Reader& r) { return r.Bytes().empty(); }},
      {"raw bytes past the end", std::string("xyz", 3),
       [](Reader& r) {
         // Filled with 'q' so that the zeros checked below must have been written by Raw, even
         // though three of the four bytes were available.
         char buf[4] = {'q', 'q', 'q', 'q'};
         r.Raw(buf, sizeof buf);
         return std::string(buf, 4) == std::string(4, '\0');
       }},
  };
  for (const Case& c : cases) {
    Reader r(c.payload);
    EXPECT_TRUE(c.read(r)) << c.what;
    EXPECT_TRUE(r.failed()) << c.what;
    // For a counted field this covers the length too: the string case announces 5 bytes, has 2,
    // and still reports all 4 payload bytes as remaining.
    EXPECT_EQ(r.remaining(), c.payload.size()) << c.what;
    // A byte is still there to be read in these cases, so the zero comes from the failure being
    // remembered, not from the end of the input.
    EXPECT_EQ(r.U8(), 0) << c.what << ": a later read after the failure";
    EXPECT_EQ(r.remaining(), c.payload.size()) << c.what;
    EXPECT_FALSE(r.Done()) << c.what;
  }
}

TEST(FileServiceFields, FieldsReadBackInOrderAndEndExactly) {
  Writer w;
  w.U8(0xFE);
  w.U16(0x1234);
  w.U32(0x89ABCDEF);
  w.Str("SYS:\\DIR");
  w.Bytes("\0\1", 2);
  // One byte, then two, then four, with the low byte first: 0x1234 is sent as 34 12.
  EXPECT_EQ(w.data().substr(0, 7), std::string("\xFE\x34\x12\xEF\xCD\xAB\x89", 7));
  Reader r(w.data());
  EXPECT_EQ(r.U8(), 0xFE);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32(), 0x89ABCDEFu);
  EXPECT_EQ(r.Str(), "SYS:\\DIR");
  // The Bytes field is still unread here: four bytes of length and two of content, the first of
  // them a NUL that must survive.
  EXPECT_FALSE(r.Done());
  EXPECT_EQ(r.Bytes(), std::string("\0\1", 2));
  EXPECT_TRUE(r.Done());
}

// --- log-in -------------------------------------------------------------------

struct Exchange {
  std::string salt = std::string(16, '\x5A');
  uint32_t iterations = 1000;
  // The salt and the count of 1000 are repeated from the fields above and must stay equal to them,
  // because a member's default here is bound to the same exchange the tests derive keys for.
  std::string auth = scram::AuthMessage("OPERATOR", std::string(32, 'c'), std::string(32, 's'),
                                        std::string(16, '\x5A'), 1000);
};

// The verifier is derived once and stays fixed while the password or the message changes. One
// wrong password differs only in the case of its last letter, another is empty.
TEST(Scram, ProofOfTheRightPasswordIsAcceptedAndOfAWrongOneRefused) {
  Exchange x;
  const scram::Verifier v = scram::DeriveVerifier("s3cret pass", x.salt, x.iterations);
  EXPECT_TRUE(scram::CheckProof(v, x.auth,
                                scram::ClientProof("s3cret pass", x.salt, x.iterations, x.auth)));
  EXPECT_FALSE(scram::CheckProof(v, x.auth,
                                 scram::ClientProof("s3cret pasS", x.salt, x.iterations, x.auth)));
  EXPECT_FALSE(scram::CheckProof(v, x.auth, scram::ClientProof("", x.salt, x.iterations, x.auth)));
  // A proof made for one exchange does not pass in another.
  const std::string other = scram::AuthMessage("OPERATOR", std::string(32, 'c'),
                                               std::string(32, 't'), x.salt, x.iterations);
  EXPECT_FALSE(
      scram::CheckProof(v, other, scram::ClientProof("s3cret pass", x.salt, x.iterations, x.auth)));
}

// The client computes the expected signature from the password, the server its own from the
// verifier. They agree only when the password and the exchange message are the same on both sides.
TEST(Scram, OnlyTheHolderOfTheVerifierSignsAsTheClientExpects) {
  Exchange x;
  const scram::Verifier genuine = scram::DeriveVerifier("s3cret pass", x.salt, x.iterations);
  const scram::Key expected =
      scram::ExpectedServerSignature("s3cret pass", x.salt, x.iterations, x.auth);
  EXPECT_TRUE(scram::KeysEqual(scram::ServerSignature(genuine, x.auth), expected));

  // A server that only saw the proof, or guessed another password, or
  // replays a signature of another exchange, does not.
  scram::Verifier forged;
  // Salt, iterations and stored key are copied; whatever else a Verifier holds keeps its initial
  // value, and the signature has to differ because of that.
  forged.salt = x.salt;
  forged.iterations = x.iterations;
  forged.stored_key = genuine.stored_key;  // the stored key alone is not enough
  EXPECT_FALSE(scram::KeysEqual(scram::ServerSignature(forged, x.auth), expected));
  const scram::Verifier guessed = scram::DeriveVerifier("password", x.salt, x.iterations);
  EXPECT_FALSE(scram::KeysEqual(scram::ServerSignature(guessed, x.auth), expected));
  const std::string other = scram::AuthMessage("OPERATOR", std::string(32, 'd'),
                                               std::string(32, 's'), x.salt, x.iterations);
  EXPECT_FALSE(scram::KeysEqual(scram::ServerSignature(genuine, other), expected));
}

// MakeVerifier chooses the salt itself, so two calls with the same password and count must give
// different salts and, through them, different stored keys.
TEST(Scram, VerifiersOfOnePasswordDifferBySalt) {
  scram::Verifier a, b;
  ASSERT_TRUE(scram::MakeVerifier("same", 1000, &a));
  ASSERT_TRUE(scram::MakeVerifier("same", 1000, &b));
  EXPECT_NE(a.salt, b.salt);
  EXPECT_FALSE(scram::KeysEqual(a.stored_key, b.stored_key));
  std::string back;
  ASSERT_TRUE(scram::FromHex(scram::ToHex(a.salt), &back));
  EXPECT_EQ(back, a.salt);
  // FromHex must refuse a character that is no hex digit, and below it an odd number of digits.
  EXPECT_FALSE(scram::FromHex("0g", &back));
  EXPECT_FALSE(scram::FromHex("abc", &back));
}

}  // namespace
