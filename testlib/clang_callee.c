// Built with clang, which reads a small integer argument as the int its
// caller widened it to: a caller that zero-extends a signed char gives it
// the wrong number.

int clang_schar(signed char a, short b, unsigned char c, unsigned short d) {
  return a + b + c + d;
}
