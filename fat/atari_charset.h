// The Atari ST character set: what each byte of a name stands for.
//
// Bytes 0x20 to 0x7E are ASCII; 0x80 to 0xFF are the Atari's own letters and
// signs (umlauts and accents, Hebrew, Greek, mathematical signs), which
// differ from Latin-1 everywhere and from CP437 in places.
#pragma once
#include <cstdint>

// The Unicode code point of an Atari byte; 0 for a byte that is no
// character of a name (the controls below 0x20, and 0x7F).
uint32_t atari_to_unicode(uint8_t byte);
// The Atari byte of a code point, or -1 when the Atari set has no such
// character (or it is no character of a name).
int32_t atari_from_unicode(uint32_t code_point);

// Inside text: names as Atari bytes. A character the Atari set lacks, which
// only a long name can hold, is the escape byte followed by the character in
// UTF-8 (bytes of 0x80 and above: never a separator, never a terminator).
constexpr uint8_t atari_escape = 0x02;
// Append the inside text of one code point to out (room for 5 bytes); the
// bytes written.
int atari_text_put(uint32_t code_point, char* out);
// The code point that starts at `p` (before `end`) and the bytes it takes
// (at least 1): an Atari byte, or an escape and its UTF-8 form (a broken one
// reads as U+FFFD).
int atari_text_get(const char* p, const char* end, uint32_t* code_point);

// The letter a name's byte is matched as, without regard to case: a to z as
// A to Z, and each of the Atari's own letters whose other case the set also
// has (ü and Ü, é and É, σ and Σ, ...) as its capital; every other byte as
// itself. Names go in as they are given; only their lookups fold.
uint8_t atari_fold(uint8_t byte);
// The same for a code point of host text: the fold of its Atari letter, or
// the code point itself when the set has no such letter.
uint32_t atari_fold_code_point(uint32_t code_point);
