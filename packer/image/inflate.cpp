#include "packer/image/inflate.h"

#include <array>

namespace {

// Bits read least significant first, as deflate packs them; a read past the end sets ended_.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}

  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; i++) {
      if (position_ >= bytes_.size() * 8) {
        ended_ = true;
        return 0;
      }
      uint32_t bit = (static_cast<uint8_t>(bytes_[position_ / 8]) >> (position_ % 8)) & 1;
      value |= bit << i;
      position_++;
    }
    return value;
  }
  void alignToByte() { position_ = (position_ + 7) / 8 * 8; }
  uint64_t bytePosition() const { return position_ / 8; }
  void skipBytes(uint64_t count) { position_ += count * 8; }
  bool ended() const { return ended_; }

 private:
  std::string_view bytes_;
  uint64_t position_ = 0;
  bool ended_ = false;
};

constexpr int kMaxCodeBits = 15;

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
  std::array<uint16_t, kMaxCodeBits + 1> counts{};
  std::array<uint16_t, 320> symbols{};
};

// Builds the code from the lengths of symbolCount symbols; false when the lengths ask for
// more codes than the bits allow (an incomplete code is allowed, as zlib allows one for the
// distance code of a block with at most one distance).
bool buildHuffman(const uint8_t* lengths, int symbolCount, Huffman* code) {
  code->counts.fill(0);
  for (int i = 0; i < symbolCount; i++) code->counts[lengths[i]]++;
  code->counts[0] = 0;
  int left = 1;
  for (int length = 1; length <= kMaxCodeBits; length++) {
    left = left * 2 - code->counts[length];
    if (left < 0) return false;
  }
  std::array<uint16_t, kMaxCodeBits + 2> offsets{};
  for (int length = 1; length <= kMaxCodeBits; length++) offsets[length + 1] = offsets[length] + code->counts[length];
  for (int i = 0; i < symbolCount; i++) {
    if (lengths[i] != 0) code->symbols[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  return true;
}

// The next symbol of code, or -1 when the bits name none.
int decodeSymbol(BitReader* in, const Huffman& code) {
  int value = 0, first = 0, index = 0;
  for (int length = 1; length <= kMaxCodeBits; length++) {
    value |= static_cast<int>(in->bits(1));
    int count = code.counts[length];
    if (value - first < count) return code.symbols[index + value - first];
    index += count;
    first = (first + count) << 1;
    value <<= 1;
    if (in->ended()) return -1;
  }
  return -1;
}

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One compressed block's symbols up to its end-of-block code.
std::string inflateCodes(BitReader* in, const Huffman& literals, const Huffman& distances, uint64_t limit,
                         std::string* out) {
  for (;;) {
    int symbol = decodeSymbol(in, literals);
    if (symbol < 0) return in->ended() ? "ends early" : "has a damaged block";
    if (symbol < 256) {
      if (out->size() >= limit) return "holds more than the image needs";
      out->push_back(static_cast<char>(symbol));
      continue;
    }
    if (symbol == 256) return "";
    symbol -= 257;
    if (symbol >= 29) return "has a damaged block";
    uint64_t length = kLengthBase[symbol] + in->bits(kLengthExtra[symbol]);
    int distanceSymbol = decodeSymbol(in, distances);
    if (distanceSymbol < 0 || distanceSymbol >= 30) return in->ended() ? "ends early" : "has a damaged block";
    uint64_t distance = kDistanceBase[distanceSymbol] + in->bits(kDistanceExtra[distanceSymbol]);
    if (in->ended()) return "ends early";
    if (distance > out->size()) return "has a damaged block (it refers to bytes before its start)";
    if (length > limit - out->size()) return "holds more than the image needs";
    size_t from = out->size() - distance;
    for (uint64_t i = 0; i < length; i++) out->push_back((*out)[from + i]);
  }
}

std::string fixedBlock(BitReader* in, uint64_t limit, std::string* out) {
  static Huffman literals, distances;
  static bool built = false;
  if (!built) {
    uint8_t lengths[288];
    for (int i = 0; i < 144; i++) lengths[i] = 8;
    for (int i = 144; i < 256; i++) lengths[i] = 9;
    for (int i = 256; i < 280; i++) lengths[i] = 7;
    for (int i = 280; i < 288; i++) lengths[i] = 8;
    buildHuffman(lengths, 288, &literals);
    for (int i = 0; i < 30; i++) lengths[i] = 5;
    buildHuffman(lengths, 30, &distances);
    built = true;
  }
  return inflateCodes(in, literals, distances, limit, out);
}

std::string dynamicBlock(BitReader* in, uint64_t limit, std::string* out) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int literalCount = static_cast<int>(in->bits(5)) + 257;
  int distanceCount = static_cast<int>(in->bits(5)) + 1;
  int lengthCodeCount = static_cast<int>(in->bits(4)) + 4;
  if (literalCount > 286 || distanceCount > 30) return "has a damaged block";
  uint8_t lengths[320] = {};
  for (int i = 0; i < lengthCodeCount; i++) lengths[kOrder[i]] = static_cast<uint8_t>(in->bits(3));
  if (in->ended()) return "ends early";
  Huffman lengthCode;
  if (!buildHuffman(lengths, 19, &lengthCode)) return "has a damaged block";
  int total = literalCount + distanceCount;
  uint8_t codeLengths[320] = {};
  for (int i = 0; i < total;) {
    int symbol = decodeSymbol(in, lengthCode);
    if (symbol < 0) return in->ended() ? "ends early" : "has a damaged block";
    if (symbol < 16) {
      codeLengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t repeated = 0;
    int count = 0;
    if (symbol == 16) {
      if (i == 0) return "has a damaged block";
      repeated = codeLengths[i - 1];
      count = 3 + static_cast<int>(in->bits(2));
    } else if (symbol == 17) {
      count = 3 + static_cast<int>(in->bits(3));
    } else {
      count = 11 + static_cast<int>(in->bits(7));
    }
    if (i + count > total) return "has a damaged block";
    for (int k = 0; k < count; k++) codeLengths[i++] = repeated;
  }
  if (codeLengths[256] == 0) return "has a damaged block (no end-of-block code)";
  Huffman literals, distances;
  if (!buildHuffman(codeLengths, literalCount, &literals) ||
      !buildHuffman(codeLengths + literalCount, distanceCount, &distances)) {
    return "has a damaged block";
  }
  return inflateCodes(in, literals, distances, limit, out);
}

uint32_t adler32(std::string_view bytes) {
  uint32_t a = 1, b = 0;
  for (char c : bytes) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

}  // namespace

std::string inflateZlib(std::string_view input, uint64_t limit, std::string* output) {
  output->clear();
  if (input.size() < 6) return "ends early";
  uint8_t method = static_cast<uint8_t>(input[0]), flags = static_cast<uint8_t>(input[1]);
  if ((method & 15) != 8 || (method >> 4) > 7 || (uint32_t{method} << 8 | flags) % 31 != 0) {
    return "has a damaged zlib header";
  }
  if ((flags & 0x20) != 0) return "asks for a preset dictionary, which PNG does not allow";
  BitReader in(input.substr(2, input.size() - 6));
  for (bool last = false; !last;) {
    last = in.bits(1) == 1;
    uint32_t type = in.bits(2);
    if (in.ended()) return "ends early";
    std::string failure;
    if (type == 0) {
      in.alignToByte();
      uint32_t length = in.bits(16), complement = in.bits(16);
      if (in.ended()) return "ends early";
      if ((length ^ 0xFFFF) != complement) return "has a damaged stored block";
      std::string_view body = input.substr(2, input.size() - 6);
      if (length > body.size() - in.bytePosition()) return "ends early";
      if (length > limit - output->size()) return "holds more than the image needs";
      output->append(body.substr(in.bytePosition(), length));
      in.skipBytes(length);
    } else if (type == 1) {
      failure = fixedBlock(&in, limit, output);
    } else if (type == 2) {
      failure = dynamicBlock(&in, limit, output);
    } else {
      return "has a block of an unknown type";
    }
    if (!failure.empty()) return failure;
  }
  in.alignToByte();
  if (in.bytePosition() != input.size() - 6) return "has bytes after the end of its stream";
  const uint8_t* sum = reinterpret_cast<const uint8_t*>(input.data() + input.size() - 4);
  uint32_t expected = uint32_t{sum[0]} << 24 | uint32_t{sum[1]} << 16 | uint32_t{sum[2]} << 8 | sum[3];
  if (adler32(*output) != expected) return "has a wrong Adler-32 sum";
  return "";
}
