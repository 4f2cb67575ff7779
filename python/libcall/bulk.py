"""Calls in bulk: one request that calls a declared function once for each
row of packed C arguments, in native code, its results packed back.

A row lays the parameters out as a C structure of their types would (each
at the next multiple of its size, which is its alignment for the number
types here; the row a multiple of the largest). Through the shared channel
the rows and results lie in session memory (room the channel keeps for
them, in the region); through the pipes they travel as base64. A function
is called so when each parameter is a number by value or an address and
its result a number, an address or void, not variadic, errno not read.
"""

from __future__ import annotations

import base64
from typing import Any, List, Optional, Sequence, Tuple

from .conversation import Conversation
from .errors import SessionEnded
from .native_types import ADDRESS, Kind, kind_of_type, new_array, typecode_of

__all__ = ["RowPlan", "plan_of", "call_rows", "pack_columns", "ROOM"]

# The most room a chunk of rows and its results take in session memory.
ROOM = 16 << 20
_SCRATCH = "_bulk_room"  # The channel's attribute that holds that room,
_BUSY = "_bulk_room_busy"  # and the one that tells it is in use.


class RowPlan:
    """How a function's rows are laid out: each parameter's kind and
    offset, the row's size, the result's kind (None for void)."""

    __slots__ = ("kinds", "offsets", "row_size", "result", "numbers")

    def __init__(self, kinds: List[Kind], result: Optional[Kind],
                 numbers: bool):
        self.kinds = kinds
        self.result = result
        self.numbers = numbers  # Every parameter a number: no address.
        self.offsets: List[int] = []
        at, most = 0, 1
        for _, size in kinds:
            at = (at + size - 1) // size * size
            self.offsets.append(at)
            at += size
            most = max(most, size)
        self.row_size = (max(at, 1) + most - 1) // most * most

    @property
    def result_size(self) -> int:
        return 0 if self.result is None else self.result[1]


def plan_of(function: Any) -> Optional[RowPlan]:
    """The row layout of `function` (a functions.Function), or None when it
    cannot be called in bulk. Worked out once."""
    plan = function.__dict__.get("_row_plan", False)
    if plan is not False:
        return plan
    plan = None
    if not function.variadic and not function.errno and \
            not function.calls_back:
        kinds: List[Kind] = []
        numbers = True
        for param in function.params:
            if param.get("is_pointer"):
                if param.get("data_type") != "void" or "count" in param:
                    break  # Copied in or out, not an address alone.
                kinds.append(ADDRESS)
                numbers = False
                continue
            kind = kind_of_type(param.get("data_type"))
            if kind is None or kind[0] == "c" or "count" in param:
                break  # A char by value is a text.
            kinds.append(kind)
        else:
            returned = function.return_type
            result: Optional[Kind] = None
            fits = True
            if returned not in ("", None) and \
                    returned.get("data_type") != "void":
                if returned.get("is_pointer"):
                    result = ADDRESS
                    numbers = False
                else:
                    result = kind_of_type(returned.get("data_type"))
                    fits = result is not None
            if fits:
                plan = RowPlan(kinds, result, numbers)
    function.__dict__["_row_plan"] = plan
    return plan


def pack_columns(plan: RowPlan, columns: Sequence[memoryview],
                 rows: int) -> memoryview:
    """The rows of the parameters' values, one column (a flat buffer of
    bytes in the parameter's layout) a parameter."""
    if len(columns) == 1 and plan.row_size == plan.kinds[0][1]:
        return columns[0]
    out = bytearray(rows * plan.row_size)
    whole = memoryview(out)
    for (kind, size), offset, column in zip(plan.kinds, plan.offsets,
                                            columns):
        letter = typecode_of((kind if kind in "iuf" else "u", size))
        if letter is not None and plan.row_size % size == 0:
            step = plan.row_size // size
            whole.cast(letter)[offset // size::step] = column.cast(letter)
        else:  # Sizes no array letter has: a row at a time.
            for row in range(rows):
                at = row * plan.row_size + offset
                whole[at:at + size] = column[row * size:(row + 1) * size]
    return whole


def _room(conversation: Conversation, size: int
          ) -> Optional[Tuple[int, memoryview]]:
    """Session memory in the region of at least `size` bytes for rows and
    results, kept by the channel (it goes with its process), or None where
    there is no region or no room in it."""
    channel = conversation.channel
    if getattr(channel, _BUSY, False):
        return None  # A call in bulk from a callback of one under way.
    kept = getattr(channel, _SCRATCH, None)
    if kept is not None and kept[1].nbytes >= size:
        return kept
    if not getattr(channel, "shared", False):
        return None
    size = max(size, 1 << 16)
    address = conversation.result(
        {"alloc": {"data_type": "unsigned char", "count": size}})
    view = channel.region(address, size)
    if view is None:  # Made elsewhere: no room in the region.
        conversation.result({"free": address})
        return None
    if kept is not None:
        conversation.result({"free": kept[0]})
    setattr(channel, _SCRATCH, (address, view))
    return address, view


def call_rows(conversation: Conversation, handle: int, plan: RowPlan,
              args: memoryview, rows: int) -> memoryview:
    """Calls the function of `handle` once for each of the `rows` rows of
    `args` (bytes, as `plan` lays them out); the results' bytes (in the
    channel's room, until the next call in bulk: copy them). On
    SessionEnded, its `answers` holds the results' bytes before the row
    reached where it is known (a bytes object), else nothing."""
    args_size = rows * plan.row_size
    results_size = rows * plan.result_size
    results_at = (args_size + 15) // 16 * 16
    room = _room(conversation, results_at + results_size) \
        if args_size + results_size <= ROOM else None
    if room is None:
        answer = conversation.call(
            b'"call": %d, "rows": %d, "args": "%s"' % (
                handle, rows, base64.b64encode(args)))["result"]
        return memoryview(base64.b64decode(answer.get("results", "")))
    address, view = room
    view[:args_size] = args.cast("B") if args.format != "B" else args
    body = b'"call": %d, "rows": %d, "args": %d' % (handle, rows, address)
    if results_size:
        body += b', "results": %d' % (address + results_at)
    channel = conversation.channel
    setattr(channel, _BUSY, True)
    try:
        conversation.call(body)
    except SessionEnded as ended:
        if ended.row is not None and ended.row > rows:
            # The region's word is the called code's to overwrite too: a
            # row past those sent is no row reached.
            ended.row = None
        if ended.row is not None:
            ended.answers = [bytes(view[results_at:results_at +
                                        ended.row * plan.result_size])]
        raise
    finally:
        setattr(channel, _BUSY, False)
    # The room's own bytes: the caller copies them before its next call.
    return view[results_at:results_at + results_size]


def results_of(plan: RowPlan, packed: memoryview) -> Any:
    """The results' bytes as a buffer of the result's type (an array.array
    where one holds it), or None for void."""
    if plan.result is None:
        return None
    made = new_array(plan.result, 0)
    if hasattr(made, "frombytes"):
        made.frombytes(packed)
        return made
    return memoryview(bytearray(packed)).cast(
        "?" if plan.result[0] == "?" else "c")
