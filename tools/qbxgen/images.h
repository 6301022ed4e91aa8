// The built-in identification images: their description in boards.txt and
// the program each one plays. An image checks the IDCODEs of its chain, reads
// every row of each PLD in read mode and closes each PLD's fingerprint with
// a 32-bit read; it is padded to its exact size through the forms of its
// data fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qbxgen/chain.h"

namespace qbxgen {

struct ImageDesc {
  int number = 0;
  uint32_t size = 0;
  std::string signature;
  std::string chain_board;                // a board whose chain the image reads
  std::vector<std::string> device_names;  // as the family names them, device 0 first
};

// Reads boards.txt. Returns false with a message naming the line on error.
bool read_image_descs(const std::string& path, std::vector<ImageDesc>& out, std::string& error);

// Checks a description against the family table: the chain exists, its
// devices are the ones named, and the board uses this image.
bool check_image_desc(const ImageDesc& d, std::string& error);

// The complete image (CRC prefix, signature, program) of exactly d.size bytes.
Bytes build_identification_image(const ImageDesc& d);

}  // namespace qbxgen
