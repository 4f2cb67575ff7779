"""What the README says libcall does where C leaves it a choice: which
compiler it follows on the shapes where GCC and clang pass values
differently, and which shapes it refuses before the call."""

import sys


def platform_compiler():
    """The compiler whose way libcall follows where GCC and clang pass or
    lay out a shape differently: the platform's own (GCC on Linux)."""
    return "clang" if sys.platform == "darwin" else "gcc"


def documented_refusal(sig, arch, layouts, answer, callback):
    """Whether an error answer is a refusal the README documents for this
    signature's shapes."""
    message = answer.get("error", "")
    if not arch.x86 or not message:
        return False
    params = [t for t in sig.params if t.is_record]
    # "A record aligned past 16 bytes is refused by value on x86-64."
    if ("cannot be passed by value here (16 at most)" in message
            and any(layouts[t.tag]["align"] > 16 for t in params)):
        return True
    return False
