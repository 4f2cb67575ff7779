"""Many calls of one function, sent ahead of their answers.

A batch of calls is written at once and its answers read as they come;
the outcomes are yielded in order, each fault where its outcome would be.
While a callback may come (the function takes one, or the session holds a
lasting one), the calls go one at a time: a callback's exchange would read
the calls sent after it as its own.
"""

from __future__ import annotations

from typing import Any, Iterable, Iterator, List, Tuple

from .conversation import Conversation
from .errors import CallFailed, SessionEnded
from .functions import Function

__all__ = ["run_map"]

# Calls sent ahead of their answers at most, in one batch.
BATCH = 2048


def run_map(conversation: Conversation, function: Function,
            arguments: Iterable[Tuple[Any, ...]]) -> Iterator[Any]:
    """Yields the outcome of `function` called with each item of
    `arguments`, in order, through `conversation`, its session's. A fault
    of an item (its arguments, or the iterable's own) raises once the calls
    before it are yielded; SessionEnded's `answers` holds the outcomes of
    its batch that came before the end."""
    items = iter(arguments)
    while True:
        if function.calls_back or conversation.lasting:
            # A callback may come: one call at a time.
            try:
                args = next(items)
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
                    args = next(items)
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
