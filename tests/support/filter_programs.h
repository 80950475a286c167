// Test helper: the seven standard filters written as ordinary filter machine programs, from the
// routines' descriptions (not from the native code), so that interpreted and native runs can
// be compared. They are longer than the known programs and are therefore interpreted. The
// IA-64 program keeps its template table in static data, which a run places at 0x3C040 when
// the record has no global data of its own.
#pragma once
#include <cstdint>
#include <vector>

#include "support/vm_assembler.h"
#include "unpack/filter_vm.h"

namespace kiv::test {

namespace filter_programs {

constexpr uint32_t kGlobal = kVmGlobalAddress;
constexpr uint32_t kOutSize = kGlobal + kVmGlobalOutputSize;
constexpr uint32_t kOutStart = kGlobal + kVmGlobalOutputStart;
// kStatic is where a run places a program's static data, right behind the fixed globals; ia64
// reads its slot-mask table from there.
constexpr uint32_t kStatic = kGlobal + kVmFixedGlobalSize;
// Scratch words, above any block and below the stack.
constexpr uint32_t kTemp = 0x3E000;
// temp(i) addresses the i-th 32-bit word from kTemp; audio uses words 0..18, with e(6) at
// temp(18).
inline VmArg temp(uint32_t i) { return at(kTemp + 4 * i); }

// r0 = |r0| as a signed 32-bit value.
inline void emit_abs(VmAssembler& a, VmAssembler::Label entry) {
  // The routine binds entry itself, so callers reach it only through call(entry). It must be
  // emitted after the caller's final ret, where straight-line code cannot fall into it.
  VmAssembler::Label done = a.label();
  a.bind(entry);
  a.test(reg(0), reg(0));
  a.jns(done);
  a.neg(reg(0));
  a.bind(done);
  a.ret();
}

inline std::vector<uint8_t> x86(bool jumps_too) {
  VmAssembler a;
  auto loop = a.label(), treat = a.label(), negative = a.label(), skip = a.label(),
       end = a.label();
  // x86 converts in place, so only the block itself has to lie below 0x3C000; a block of that size
  // or more is left unchanged.
  a.cmp(reg(4), imm(0x3C000));
  a.jae(end);
  a.mov(reg(0), imm(0));  // i
  a.bind(loop);
  a.mov(reg(1), reg(0));
  a.add(reg(1), imm(4));
  a.cmp(reg(1), reg(4));
  a.jae(end);  // while i + 4 < N
  a.movzx(reg(2), mem(0));
  // r0 moves past the opcode before the test, so in treat r0 points at the 4-byte address that
  // follows it.
  a.inc(reg(0));
  a.cmp(reg(2), imm(0xE8));
  a.jz(treat);
  if (jumps_too) {
    a.cmp(reg(2), imm(0xE9));
    a.jz(treat);
  }
  a.jmp(loop);
  a.bind(treat);
  // offset is the address field's index plus r6; e.g. with r6 = 0x1000 and an opcode at index 10,
  // r0 = 11 and offset = 0x100B.
  a.mov(reg(1), reg(0));
  a.add(reg(1), reg(6));  // offset
  a.mov(reg(2), mem(0));  // a
  a.test(reg(2), reg(2));
  a.js(negative);
  // When 0 <= a < 0x1000000, a - offset is stored; e.g. a = 0x2000 with offset 0x100B gives 0xFF5.
  a.cmp(reg(2), imm(0x1000000));
  a.jae(skip);
  a.sub(reg(2), reg(1));
  a.mov(mem(0), reg(2));
  a.jmp(skip);
  // For a negative a, a + 0x1000000 is stored only when a + offset is not negative; e.g. a =
  // 0xFFFFFFF0 with offset 0x100B sums to 0xFFB, so 0x00FFFFF0 is stored.
  a.bind(negative);
  a.mov(reg(5), reg(2));
  a.add(reg(5), reg(1));
  a.js(skip);
  a.add(reg(2), imm(0x1000000));
  a.mov(mem(0), reg(2));
  a.bind(skip);
  // The four address bytes are skipped whether or not they changed, so they are never read as
  // opcodes.
  a.add(reg(0), imm(4));
  a.jmp(loop);
  a.bind(end);
  a.ret();
  return a.finish();
}

inline std::vector<uint8_t> ia64() {
  VmAssembler a;
  auto bundle = a.label(), slot = a.label(), slot_next = a.label(), next = a.label(),
       end = a.label(), get_bits = a.label(), set_bits = a.label();
  a.cmp(reg(4), imm(0x3C000));
  a.jae(end);
  // r5 is the bundle number of the block's first byte and grows by one per 16-byte bundle; e.g. r6
  // = 0x40 gives 4, then 5, 6 and so on.
  a.mov(reg(5), reg(6));
  a.shr(reg(5), imm(4));  // bundle number
  a.mov(reg(0), imm(0));  // i
  a.bind(bundle);
  // A bundle at i is handled only while i + 21 < N; the next bundle starts 16 bytes on.
  a.mov(reg(1), reg(0));
  a.add(reg(1), imm(21));
  a.cmp(reg(1), reg(4));
  a.jae(end);
  a.movzx(reg(2), mem(0));
  a.and_(reg(2), imm(0x1F));
  // The low 5 bits of the first byte select the template. The borrow of this subtraction skips
  // templates below 16, and 16..31 index the 16-byte mask table passed to finish.
  a.sub(reg(2), imm(16));
  a.jb(next);
  a.movzx(reg(2), mem(2, kStatic));  // slot mask
  a.test(reg(2), reg(2));
  a.jz(next);
  a.mov(reg(3), imm(0));  // slot
  a.bind(slot);
  a.cmp(reg(3), imm(3));
  a.jae(next);
  a.mov(reg(1), reg(2));
  a.shr(reg(1), reg(3));
  a.and_(reg(1), imm(1));
  a.jz(slot_next);
  // q = 41 * slot + 5 is the slot's first bit in the 128-bit bundle, behind the 5 template bits:
  // 5, 46 or 87. r6 is free for it because its value was only needed for r5.
  a.mov(reg(6), reg(3));
  a.mul(reg(6), imm(41));
  a.add(reg(6), imm(5));  // q
  // A slot is changed only when its 4 bits at q + 37 equal 5.
  a.mov(reg(1), reg(6));
  a.add(reg(1), imm(37));
  a.call(get_bits);
  a.and_(reg(1), imm(0xF));
  a.cmp(reg(1), imm(5));
  a.jnz(slot_next);
  a.mov(reg(1), reg(6));
  a.add(reg(1), imm(13));
  a.call(get_bits);
  // The 20 bits at q + 13 lose the bundle number modulo 2^20 and go back through temp 0, because
  // r1 carries the bit position into set_bits; e.g. field 0x00010 in bundle 4 becomes 0x0000C.
  a.sub(reg(1), reg(5));
  a.and_(reg(1), imm(0xFFFFF));
  a.mov(temp(0), reg(1));
  a.mov(reg(1), reg(6));
  a.add(reg(1), imm(13));
  a.call(set_bits);
  a.bind(slot_next);
  a.inc(reg(3));
  a.jmp(slot);
  a.bind(next);
  a.inc(reg(5));
  a.add(reg(0), imm(16));
  a.jmp(bundle);
  a.bind(end);
  a.ret();
  // r1 = the 32 bits at bit r1 of the bundle at r0, shifted down (not masked)
  a.bind(get_bits);
  // r2 is saved because it holds the slot mask. The shift is bit % 8, at most 7, so at least the
  // low 25 bits come from the wanted position; the highest read, bit 87 + 37 = 124, touches bytes
  // 15..18 from i.
  a.push(reg(2));
  a.mov(reg(2), reg(1));
  a.shr(reg(2), imm(3));
  a.add(reg(2), reg(0));
  a.mov(reg(2), mem(2));
  a.and_(reg(1), imm(7));
  a.shr(reg(2), reg(1));
  a.mov(reg(1), reg(2));
  a.pop(reg(2));
  a.ret();
  // the 20 bits at bit r1 of the bundle at r0 = temp 0
  a.bind(set_bits);
  // r2 and r3 are saved for the slot loop. With a shift of at most 7 the field ends by bit 26, so
  // clearing through the inverted shifted mask and or-ing temp 0 never leaves the dword.
  a.push(reg(2));
  a.push(reg(3));
  a.mov(reg(2), reg(1));
  a.shr(reg(2), imm(3));
  a.add(reg(2), reg(0));
  a.and_(reg(1), imm(7));
  a.mov(reg(3), imm(0xFFFFF));
  a.shl(reg(3), reg(1));
  a.not_(reg(3));
  a.and_(mem(2), reg(3));
  a.mov(reg(3), temp(0));
  a.shl(reg(3), reg(1));
  a.or_(mem(2), reg(3));
  a.pop(reg(3));
  a.pop(reg(2));
  a.ret();
  // The static data holds the slot mask for each template 16..31, read at kStatic + template - 16.
  return a.finish({4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0});
}

inline std::vector<uint8_t> byte_delta() {
  VmAssembler a;
  auto chan = a.label(), inner = a.label(), chan_next = a.label(), end = a.label();
  // The output goes right behind the block, so requiring N < 0x1E000 keeps N..2N below 0x3C000.
  a.mov(at(kOutStart), reg(4));
  a.cmp(reg(4), imm(0x1E000));
  a.jae(end);
  a.mov(reg(1), imm(0));  // s
  a.mov(reg(2), imm(0));  // j
  a.bind(chan);
  // Channels run while j < r0 and j < N, so r0 = 0 writes nothing. Source bytes are consumed in
  // order across channels: channel 0 takes the first ones, then channel 1, and so on.
  a.cmp(reg(2), reg(0));
  a.jae(end);
  a.cmp(reg(2), reg(4));
  a.jae(end);
  a.mov(reg(3), imm(0));  // p
  // d walks N + j, N + j + k, ... below 2N, where k = r0.
  a.mov(reg(5), reg(4));
  a.add(reg(5), reg(2));  // d
  a.mov(reg(6), reg(4));
  a.add(reg(6), reg(4));  // 2N
  a.bind(inner);
  a.cmp(reg(5), reg(6));
  a.jae(chan_next);
  // p is a running difference: each output byte is the channel's previous one minus the next
  // source byte, modulo 256, starting from 0; e.g. source 10, 20 give 0xF6, 0xE2.
  a.subb(reg(3), mem(1));
  a.inc(reg(1));
  a.movb(mem(5), reg(3));
  a.add(reg(5), reg(0));
  a.jb(chan_next);  // d + k beyond 32 bits (a sum of exactly 2^32 sets Z, not C)
  a.jz(chan_next);
  a.jmp(inner);
  a.bind(chan_next);
  a.inc(reg(2));
  a.jmp(chan);
  a.bind(end);
  a.ret();
  return a.finish();
}

inline std::vector<uint8_t> rgb() {
  VmAssembler a;
  auto chan = a.label(), pix = a.label(), store = a.label(), not_p = a.label(),
       use_above_left = a.label(), chan_next = a.label(), post = a.label(),
       post_loop = a.label(), end = a.label(), abs = a.label();
  const VmArg w = temp(0), r1 = temp(1), pred = temp(2), above = temp(3), above_left = temp(4),
              pa = temp(5), pb = temp(6), pc = temp(7);
  a.mov(at(kOutStart), reg(4));
  a.cmp(reg(4), imm(0x1E000));
  a.jae(end);
  // r0 must be 3..0x7FFFFFFF and r1 below 0x80000000; otherwise nothing is written.
  a.test(reg(0), imm(0x80000000));
  a.jnz(end);
  a.cmp(reg(0), imm(3));
  a.jb(end);
  a.test(reg(1), imm(0x80000000));
  a.jnz(end);
  a.sub(reg(0), imm(3));
  // w = r0 - 3 and the original r1 go to scratch words, because r0 serves as scratch and r1
  // becomes the source index.
  a.mov(w, reg(0));
  a.mov(r1, reg(1));
  a.mov(reg(1), imm(0));  // s
  a.mov(reg(5), imm(0));  // j
  a.bind(chan);
  a.cmp(reg(5), imm(3));
  a.jae(post);
  a.mov(reg(3), imm(0));  // p
  // Channel j covers output positions j, j + 3, j + 6, ...; each channel starts from p = 0, and
  // source bytes are consumed channel after channel.
  a.mov(reg(2), reg(5));  // i
  a.bind(pix);
  a.cmp(reg(2), reg(4));
  a.jae(chan_next);
  a.mov(pred, reg(3));
  // u = i - w. When i < w (borrow) or u < 3 there is no row above, and the prediction stays the
  // channel's previous value p.
  a.mov(reg(6), reg(2));
  a.sub(reg(6), w);
  a.jb(store);  // u < 0
  a.cmp(reg(6), imm(3));
  a.jb(store);
  a.add(reg(6), reg(4));
  // above is the output byte w positions back; above_left is 3 further back, r0 positions back.
  a.movzx(reg(0), mem(6));
  a.mov(above, reg(0));
  a.movzx(reg(0), mem(6, 0xFFFFFFFDu));
  a.mov(above_left, reg(0));
  // The choice follows the Paeth predictor: p when pa is no larger than pb and pc, else above when
  // pb <= pc, else above_left.
  a.mov(reg(6), reg(3));
  a.add(reg(6), above);
  a.sub(reg(6), above_left);  // guess
  a.mov(reg(0), reg(6));
  a.sub(reg(0), reg(3));
  a.call(abs);
  a.mov(pa, reg(0));
  a.mov(reg(0), reg(6));
  a.sub(reg(0), above);
  a.call(abs);
  a.mov(pb, reg(0));
  a.mov(reg(0), reg(6));
  a.sub(reg(0), above_left);
  a.call(abs);
  a.mov(pc, reg(0));
  a.mov(reg(0), pa);
  a.cmp(reg(0), pb);
  a.ja(not_p);
  a.cmp(reg(0), pc);
  a.ja(not_p);
  a.jmp(store);
  a.bind(not_p);
  a.mov(reg(0), pb);
  a.cmp(reg(0), pc);
  a.ja(use_above_left);
  a.mov(reg(0), above);
  a.mov(pred, reg(0));
  a.jmp(store);
  a.bind(use_above_left);
  a.mov(reg(0), above_left);
  a.mov(pred, reg(0));
  a.bind(store);
  // The output is the prediction minus the source byte, modulo 256, and it is also the next p;
  // e.g. prediction 100 and source 30 give 70.
  a.mov(reg(3), pred);
  a.movzx(reg(0), mem(1));
  a.inc(reg(1));
  a.sub(reg(3), reg(0));
  a.and_(reg(3), imm(0xFF));
  a.mov(reg(6), reg(2));
  a.add(reg(6), reg(4));
  a.movb(mem(6), reg(3));
  a.add(reg(2), imm(3));
  a.jmp(pix);
  a.bind(chan_next);
  a.inc(reg(5));
  a.jmp(chan);
  a.bind(post);
  // A second pass starts at output offset r1 and, while below N - 2, adds the middle byte of each
  // triple to the first and third byte-wise; e.g. 10, 20, 30 becomes 30, 20, 50.
  a.mov(reg(2), r1);
  a.cmp(reg(4), imm(2));
  a.jb(end);
  a.mov(reg(5), reg(4));
  a.sub(reg(5), imm(2));
  a.bind(post_loop);
  a.cmp(reg(2), reg(5));
  a.jae(end);
  a.mov(reg(6), reg(2));
  a.add(reg(6), reg(4));
  a.movzx(reg(0), mem(6, 1));
  a.addb(mem(6), reg(0));
  a.addb(mem(6, 2), reg(0));
  a.add(reg(2), imm(3));
  a.jmp(post_loop);
  a.bind(end);
  a.ret();
  emit_abs(a, abs);
  return a.finish();
}

inline std::vector<uint8_t> audio() {
  VmAssembler a;
  auto chan = a.label(), sample = a.label(), no_adapt = a.label(), chan_next = a.label(),
       end = a.label(), abs = a.label(), adapted = a.label();
  const VmArg channels = temp(0), p = temp(1), delta = temp(2), d1 = temp(3), d2 = temp(4),
              d3 = temp(5), k1 = temp(6), k2 = temp(7), k3 = temp(8), x = temp(9),
              scratch = temp(10), n = temp(11);
  auto e = [](uint32_t i) { return temp(12 + i); };
  a.mov(at(kOutStart), reg(4));
  a.cmp(reg(4), imm(0x1E000));
  a.jae(end);
  // The channel count leaves r0 because r0 serves as scratch. All per-channel state lives in
  // scratch words and is zeroed at each channel start.
  a.mov(channels, reg(0));
  a.mov(reg(1), imm(0));  // s
  a.mov(reg(5), imm(0));  // j
  a.bind(chan);
  a.cmp(reg(5), channels);
  a.jae(end);
  a.cmp(reg(5), reg(4));
  a.jae(end);
  for (VmArg v : {p, delta, d1, d2, d3, k1, k2, k3, n}) a.mov(v, imm(0));
  for (uint32_t i = 0; i < 7; i++) a.mov(e(i), imm(0));
  a.mov(reg(2), reg(5));  // i
  a.bind(sample);
  a.cmp(reg(2), reg(4));
  a.jae(chan_next);
  // The history shifts: d3 takes the old d2, d2 becomes delta minus the old d1, and d1 becomes
  // delta.
  a.mov(reg(0), d2);
  a.mov(d3, reg(0));
  a.mov(reg(0), delta);
  a.sub(reg(0), d1);
  a.mov(d2, reg(0));
  a.mov(reg(0), delta);
  a.mov(d1, reg(0));
  // guess = (8p + k1*d1 + k2*d2 + k3*d3) >> 3, modulo 256. The shift is logical, but only bits
  // 3..10 survive the mask, and an arithmetic shift would give the same bits.
  a.mov(reg(3), p);
  a.shl(reg(3), imm(3));
  const VmArg pairs[3][2] = {{k1, d1}, {k2, d2}, {k3, d3}};
  for (auto& kd : pairs) {
    a.mov(reg(0), kd[0]);
    a.mul(reg(0), kd[1]);
    a.add(reg(3), reg(0));
  }
  a.shr(reg(3), imm(3));
  a.and_(reg(3), imm(0xFF));  // guess
  a.movzx(reg(0), mem(1));
  a.inc(reg(1));
  a.mov(x, reg(0));
  a.sub(reg(3), reg(0));
  a.and_(reg(3), imm(0xFF));  // v
  // v, the guess minus the source byte modulo 256, is both the output byte and the next p.
  a.mov(reg(6), reg(2));
  a.add(reg(6), reg(4));
  a.movb(mem(6), reg(3));
  a.mov(reg(0), reg(3));
  a.sub(reg(0), p);
  a.mov(scratch, reg(0));
  a.movsx(reg(0), scratch);
  a.mov(delta, reg(0));
  a.mov(p, reg(3));
  // e is the source byte sign-extended and times 8. e(0) sums |e|, and for each d_i, e(2i+1) sums
  // |e - d_i| and e(2i+2) sums |e + d_i|.
  a.movsx(reg(3), x);
  a.shl(reg(3), imm(3));  // e
  a.mov(reg(0), reg(3));
  a.call(abs);
  a.add(e(0), reg(0));
  const VmArg ds[3] = {d1, d2, d3};
  for (uint32_t i = 0; i < 3; i++) {
    a.mov(reg(0), reg(3));
    a.sub(reg(0), ds[i]);
    a.call(abs);
    a.add(e(1 + 2 * i), reg(0));
    a.mov(reg(0), reg(3));
    a.add(reg(0), ds[i]);
    a.call(abs);
    a.add(e(2 + 2 * i), reg(0));
  }
  // Adaptation runs when n is a multiple of 32 before its increment: after the first sample, then
  // every 32 samples.
  a.mov(reg(0), n);
  a.test(reg(0), imm(31));
  a.jnz(no_adapt);
  a.mov(reg(6), e(0));
  a.mov(reg(3), imm(0));
  // This finds the smallest sum, the first one on ties, because only a strictly smaller sum
  // replaces it; all sums then restart from 0.
  for (uint32_t i = 1; i < 7; i++) {
    auto keep = a.label();
    a.cmp(e(i), reg(6));
    a.jae(keep);
    a.mov(reg(6), e(i));
    a.mov(reg(3), imm(i));
    a.bind(keep);
  }
  for (uint32_t i = 0; i < 7; i++) a.mov(e(i), imm(0));
  const VmArg ks[3] = {k1, k2, k3};
  // Index 2i+1 lowers k_i by one and 2i+2 raises it by one, within the tested bounds. Index 0
  // matches no test and changes nothing.
  for (uint32_t i = 0; i < 3; i++) {
    auto not_down = a.label(), not_up = a.label();
    a.cmp(reg(3), imm(1 + 2 * i));
    a.jnz(not_down);
    a.mov(reg(0), ks[i]);
    a.add(reg(0), imm(16));
    a.js(adapted);  // K < -16
    a.dec(ks[i]);
    a.jmp(adapted);
    a.bind(not_down);
    a.cmp(reg(3), imm(2 + 2 * i));
    a.jnz(not_up);
    a.mov(reg(0), ks[i]);
    a.sub(reg(0), imm(16));
    a.jns(adapted);  // K >= 16
    a.inc(ks[i]);
    a.jmp(adapted);
    a.bind(not_up);
  }
  a.bind(adapted);
  a.bind(no_adapt);
  a.inc(n);
  a.add(reg(2), channels);
  a.jb(chan_next);  // as in byte_delta
  a.jz(chan_next);
  a.jmp(sample);
  a.bind(chan_next);
  a.inc(reg(5));
  a.jmp(chan);
  a.bind(end);
  a.ret();
  emit_abs(a, abs);
  return a.finish();
}

inline std::vector<uint8_t> case_escape() {
  VmAssembler a;
  auto loop = a.label(), put = a.label(), done = a.label(), end = a.label();
  a.cmp(reg(4), imm(0x1E000));
  a.jae(end);
  a.mov(reg(1), imm(0));  // s
  // The output is written from N while the source is read from 0. d never passes N + s, so the
  // output stays within N..2N.
  a.mov(reg(2), reg(4));  // d
  a.bind(loop);
  a.cmp(reg(1), reg(4));
  a.jae(done);
  a.movzx(reg(0), mem(1));
  a.inc(reg(1));
  // Byte 2 escapes the next byte: 2, 2 gives 2; 2 followed by c gives c - 32 modulo 256, e.g. 2,
  // 0x61 gives 0x41. Any other byte is copied.
  a.cmp(reg(0), imm(2));
  a.jnz(put);
  a.movzx(reg(0), mem(1));
  a.inc(reg(1));
  a.cmp(reg(0), imm(2));
  a.jz(put);
  a.sub(reg(0), imm(32));
  a.bind(put);
  a.movb(mem(2), reg(0));
  a.inc(reg(2));
  a.jmp(loop);
  a.bind(done);
  // The output size is the count of bytes written. Start and size are set only when the block
  // passed the size check.
  a.sub(reg(2), reg(4));
  a.mov(at(kOutSize), reg(2));
  a.mov(at(kOutStart), reg(4));
  a.bind(end);
  a.ret();
  return a.finish();
}

}  // namespace filter_programs

// The program for a standard filter type 1..7.
inline std::vector<uint8_t> standard_filter_program(uint32_t type) {
  // Types outside 1..6, type 7 included, get the case escape program.
  switch (type) {
    case 1: return filter_programs::x86(false);
    case 2: return filter_programs::x86(true);
    case 3: return filter_programs::ia64();
    case 4: return filter_programs::rgb();
    case 5: return filter_programs::audio();
    case 6: return filter_programs::byte_delta();
    default: return filter_programs::case_escape();
  }
}

}  // namespace kiv::test
