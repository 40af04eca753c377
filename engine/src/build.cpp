/*
 * Computes where an image must start so that it ends as close to the end of flash as alignment
 * allows.
 */
#include "tavok_core/build.hpp"

#include "vireline/fatal_error.hpp"

namespace tavok_core {

std::size_t end_of_flash_offset(std::size_t size, std::size_t flash_size, std::size_t align) {
  if (size > flash_size) vireline::fatal("assertion failed: size <= flash_size");
  if (align == 0) vireline::fatal("assertion failed: align > 0");
  const std::size_t room = flash_size - size;
  // For example, size 300, flash 1000 and align 256 give room 700, and the result is 700 - 188 =
  // 512.
  return room - room % align;
}

}  // namespace tavok_core
