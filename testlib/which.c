/* Built twice, as libwhich_a and libwhich_b, with WHICH_ANSWER 1 and 2:
   one function name in two libraries, each answering which it is. */
int which(void) { return WHICH_ANSWER; }
