"""Date helpers of the batch fairness utilities (stand-in).

Choices made here:
- `DateUtil.current_milli_time()` reads the wall clock (`time.time()`) and
  returns whole milliseconds as an int; callers only subtract two readings
  for their timing log lines.
"""
import time


class DateUtil:
    """Clock readings in milliseconds."""

    @classmethod
    def current_milli_time(cls):
        return int(round(time.time() * 1000))
