# SPDX-License-Identifier: MIT
import pytest

import korvane
from korvane import status


@pytest.mark.parametrize("code, cls", [
    (1, korvane.JobHeld), (2, korvane.PathMissing), (3, korvane.ImageUnreadable),
    (4, korvane.LogUnwritable), (5, korvane.NoProgressCallback), (6, korvane.NoAnswer),
    (7, korvane.NoDevice), (9, korvane.ChecksumMismatch), (10, korvane.OutputFileFailed),
    (0x42, korvane.DeviceStatus),
])
def test_each_status_code_has_its_exception(code, cls):
    with pytest.raises(cls) as raised:
        status.check(code, "operation")
    assert raised.value.code == code
    assert raised.value.meaning == status.meaning(code)
    assert "operation" in str(raised.value)
    assert isinstance(raised.value, korvane.KorvaneError)


def test_success_raises_nothing():
    status.check(0)
