"""What the README says libcall does where C leaves it a choice: which
compiler it follows on the shapes where GCC and clang pass values
differently, and which shapes it refuses before the call."""


def by_value_records(sig, with_result=True):
    return [t for t in sig.params + ([sig.ret] if with_result and sig.ret else [])
            if t.is_record]


def holds(rec, test):
    """Whether rec or a record inside it has a field that passes test."""
    return any(test(rec, f) or (f.type.is_record and holds(f.type, test)) for f in rec.fields)


def off_alignment(rec, layouts):
    """Whether a record inside rec (at any depth) sits off its alignment."""
    for f in rec.named():
        if f.type.is_record:
            if layouts[rec.tag]["fields"][f.name][0] % layouts[f.type.tag]["align"]:
                return True
            if off_alignment(f.type, layouts):
                return True
    return False


def followed(sig, arch, layouts):
    """'gcc' or 'clang' where the README names the compiler libcall follows
    for a shape this signature holds; 'both' where it holds shapes of each
    (no one compiler to compare with); else None."""
    records = by_value_records(sig)
    gcc = clang = False
    if arch.x86:
        # An unnamed bit field of non-zero width is an integer in x86-64's
        # classes (GCC; clang skips it).
        gcc |= any(holds(r, lambda _, f: f.name is None and f.bits) for r in records)
        # An __int128 passes as GCC passes it: whole to the stack when one
        # integer register is left, 16-aligned there (clang 14 splits it
        # and aligns it to 8).
        gcc |= any(not t.is_record and t.kind == "int" and t.size == 16 for t in sig.params)
        # A record placed off its alignment inside a packed one goes to
        # memory (clang; GCC passes some in registers).
        clang |= any(off_alignment(r, layouts) for r in records)
    # A union holding a zero-width bit field is classed by its other fields
    # (clang).
    clang |= any(holds(r, lambda rec, f: rec.kind == "union" and f.bits == 0) for r in records)
    if arch.arm:
        # A record with a zero-width bit field is no floating aggregate
        # (clang; GCC 12 takes {float; int : 0; float} for one).
        clang |= any(holds(r, lambda _, f: f.bits == 0) for r in records)
    if gcc and clang:
        return "both"
    return "gcc" if gcc else "clang" if clang else None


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
    # A callback cannot take by value a 16-byte record whose upper
    # eightbyte is padding alone.
    if (callback and "upper eightbyte is padding alone" in message
            and any(layouts[t.tag]["size"] == 16 and not any(layouts[t.tag]["cover"][8:])
                    for t in params)):
        return True
    return False
