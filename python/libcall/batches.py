"""Many calls of one function: sent ahead of their answers, or in bulk.

A batch of calls is written at once and its answers read as they come;
the outcomes are yielded in order, each fault where its outcome would be.
While a callback may come (the function takes one, or the session holds a
lasting one), the calls go one at a time: a callback's exchange would read
the calls sent after it as its own. Through the shared channel, a batch of
a function of numbers alone, items that pack as its types, goes as one
call in bulk (bulk.py) instead; typed buffers go in bulk on either channel
(map_buffers).
"""

from __future__ import annotations

import array
import itertools
from typing import Any, Iterable, Iterator, List, Optional, Sequence, Tuple

from .bulk import (ROOM, RowPlan, call_rows, pack_columns, plan_of,
                   results_of)
from .conversation import Conversation
from .errors import CallFailed, SessionEnded
from .functions import Function
from .native_types import ADDRESS, for_typecode, kind_of_format, typecode_of

__all__ = ["run_map", "map_buffers", "BATCH"]

# Calls sent ahead of their answers at most, in one batch; the rows of a
# call in bulk of Python numbers.
BATCH = 2048


def _one(function: Function, item: Any) -> Tuple[Any, ...]:
    if function._arity == 1 and not isinstance(item, tuple):
        return (item,)
    return tuple(item)


def run_map(conversation: Conversation, function: Function,
            arguments: Iterable[Tuple[Any, ...]]) -> Iterator[Any]:
    """Yields the outcome of `function` called with each item of
    `arguments`, in order, through `conversation`, its session's. A fault
    of an item (its arguments, or the iterable's own) raises once the calls
    before it are yielded; SessionEnded's `answers` holds the outcomes of
    its batch that came before the end."""
    items = iter(arguments)
    plan = plan_of(function)
    codes = _codes(plan)
    while True:
        if codes is not None and getattr(conversation.channel, "shared",
                                         False):
            chunk = list(itertools.islice(items, BATCH))
            if not chunk:
                return
            done, rest = yield from _in_bulk(conversation, function, plan,
                                             codes, chunk)
            if rest:
                # What would not pack: the first alone, as a call of its own.
                yield function(*_one(function, rest[0]))
                items = itertools.chain(rest[1:], items)
            elif len(chunk) < BATCH:
                return
            continue
        if function.calls_back or conversation.lasting:
            # A callback may come: one call at a time.
            try:
                args = _one(function, next(items))
            except StopIteration:
                return
            yield function(*args)
            continue
        lines: List[bytes] = []
        givens: List[Any] = []
        fault = None
        with conversation.lock:
            while len(lines) < BATCH:
                try:
                    args = _one(function, next(items))
                    fixed, varargs = function._split(args)
                    body, _, given = function._line(fixed, varargs)
                except StopIteration:
                    break
                except BaseException as raised:  # Once those before are done.
                    fault = raised
                    break
                lines.append(conversation.head() + body + b"}\n")
                givens.append(given)
            if lines:
                conversation.check_open()
                answers = conversation.send_many(lines)
            else:
                answers = []
        outcomes: List[Any] = []
        for answer, given in zip(answers, givens + [None]):
            if isinstance(answer, SessionEnded):
                answer.answers = outcomes
                raise answer
            if "error" in answer:
                raise CallFailed(answer["error"])
            outcome = function._outcome(answer, given)
            outcomes.append(outcome)
            yield outcome
        if fault is not None:
            raise fault
        if len(lines) < BATCH:
            return


def _codes(plan: Optional[RowPlan]) -> Optional[List[str]]:
    """The array typecodes that pack Python numbers for each parameter of
    `plan`, or None when they do not all have one (an address, a bool, a
    char)."""
    if plan is None or not plan.numbers:
        return None
    codes = []
    for kind in plan.kinds:
        code = typecode_of(kind) if kind[0] in "iuf" else None
        if code is None:
            return None
        codes.append(code)
    return codes


def _packed(codes: List[str], chunk: List[Any], arity: int
            ) -> Tuple[List[Any], int]:
    """The columns of the rows of `chunk` that pack (arrays), and how many
    do: all, or those before the first that does not. An item is a tuple
    (or list) of arguments, or the argument of a function of one."""
    try:
        if arity == 1:
            return [array.array(codes[0], for_typecode(codes[0], chunk))], \
                len(chunk)
        if set(map(len, chunk)) == {arity}:
            return [array.array(code, for_typecode(code, column))
                    for code, column in zip(codes, zip(*chunk))], len(chunk)
    except (TypeError, ValueError, OverflowError):
        pass
    columns = [array.array(code) for code in codes]
    for row, item in enumerate(chunk):
        if arity == 1 and not isinstance(item, tuple):
            values: Any = (item,)
        else:
            values = item
        try:
            if len(values) != arity:
                raise TypeError
            for code, column, value in zip(codes, columns, values):
                column.extend(for_typecode(code, (value,)))
        except (TypeError, ValueError, OverflowError):
            for column in columns:
                if len(column) > row:
                    column.pop()
            return columns, row
    return columns, len(chunk)


def _in_bulk(conversation: Conversation, function: Function, plan: RowPlan,
             codes: List[str], chunk: List[Any]
             ) -> Iterator[Any]:
    """Yields the outcomes of the rows of `chunk` that pack, called in one
    call in bulk; returns (their count, the items from the first that does
    not pack on). A crash names its row: the outcomes before it are
    yielded, then SessionEnded raised, its `answers` holding them too and
    `request` the row's call."""
    columns, rows = _packed(codes, chunk, function._arity)
    handle = function.live_handle()
    if rows:
        packed = pack_columns(plan, [memoryview(c).cast("B")
                                     for c in columns], rows)
        try:
            with conversation.lock:
                conversation.check_open()
                results = results_of(plan, call_rows(
                    conversation, handle, plan, packed, rows))
        except SessionEnded as ended:
            before: List[Any] = []
            if ended.row is not None:
                if ended.answers and plan.result is not None:
                    before = list(results_of(plan, memoryview(
                        ended.answers[0])))
                elif plan.result is None:
                    before = [None] * ended.row
                if ended.row < rows:
                    ended.request = {"call": handle, "args": list(
                        _one(function, chunk[ended.row]))}
            if function._result is not None:
                before = [function._result(value) for value in before]
            ended.answers = before
            # As when the calls are sent ahead: the outcomes before the end
            # are yielded, then it raises.
            yield from before
            raise
        if results is None:
            yield from itertools.repeat(None, rows)
        elif function._result is None:
            yield from results
        else:
            yield from map(function._result, results)
    return rows, chunk[rows:]


def map_buffers(conversation: Conversation, function: Function,
                buffers: Sequence[Any]) -> Any:
    """`function` called once for each row of `buffers` (one a parameter,
    each holding its parameter's C type, of the same length), in calls in
    bulk: the results as a buffer of the result's type (None for void).
    Raises TypeError for buffers that do not match, and what a call in
    bulk raises (SessionEnded's `row` and `answers` tell how far it came,
    where known)."""
    plan = plan_of(function)
    if plan is None:
        raise TypeError(f"{function.name}() cannot be called in bulk: each "
                        "parameter must be a number or an address by value, "
                        "the result a number, an address or void")
    if len(buffers) != len(plan.kinds):
        raise TypeError(f"{function.name}() takes {len(plan.kinds)} "
                        f"parameters: map it over as many buffers, not "
                        f"{len(buffers)}")
    columns, rows = [], None
    for index, (given, kind) in enumerate(zip(buffers, plan.kinds), 1):
        view = memoryview(given)
        found = kind_of_format(view.format, view.itemsize)
        if not _matches(found, kind) or not view.c_contiguous:
            param = function.params[index - 1]
            raise TypeError(
                f"{function.name}(): buffer {index} holds items of format "
                f"{view.format!r} ({view.itemsize} bytes), not parameter "
                f"{index}'s {param.get('data_type')}"
                f"{' *' if param.get('is_pointer') else ''} ({kind[1]} bytes"
                f"{', contiguous' if not view.c_contiguous else ''})")
        count = view.nbytes // kind[1]
        if rows is not None and count != rows:
            raise TypeError(f"{function.name}(): buffer {index} holds {count}"
                            f" items, buffer 1 {rows}")
        rows = count
        columns.append(view.cast("B") if view.format != "B" else view)
    rows = rows or 0
    function.live_handle()
    chunk = max(1, ROOM // (plan.row_size + plan.result_size + 16))
    got = bytearray()  # The results' bytes so far.
    with conversation.lock:
        for start in range(0, rows, chunk):
            count = min(chunk, rows - start)
            slices = [c[start * k[1]:(start + count) * k[1]]
                      for c, k in zip(columns, plan.kinds)]
            conversation.check_open()
            try:
                got += call_rows(conversation, function.live_handle(), plan,
                                 pack_columns(plan, slices, count), count)
            except SessionEnded as ended:
                if ended.row is not None:
                    ended.row += start
                    if ended.answers:
                        got += ended.answers[0]
                # The results that came: those of the chunks before, and
                # of this chunk's rows before the one reached, where known.
                ended.answers = [] if plan.result is None else list(
                    results_of(plan, memoryview(got)))
                raise
    return results_of(plan, memoryview(got))


def _matches(found: Any, kind: Any) -> bool:
    """Whether a buffer's items of kind `found` are a parameter's `kind`."""
    if found == kind:
        return True
    if found is None:
        return False
    # An address: an integer of a pointer's size, of either sign.
    return kind == ADDRESS and found[1] == kind[1] and found[0] in "iu"
