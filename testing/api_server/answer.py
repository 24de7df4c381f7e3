"""The one answer class of the double: what a route or a script gives back."""


class Answer:
    """One answer: status, headers in order, body, and how to deliver it (the mode).

    Modes: "normal"; "short" announces the full Content-Length, sends one byte less and closes;
    "slow" sends the body in chunks of `chunk` bytes with `delay` seconds between them;
    "nolength" sends no Content-Length and closes after the body; "drop" reads the request and
    closes the connection without a word. `date` False leaves out the Date header; `skew` moves
    the time it shows by that many seconds.
    """

    def __init__(self, status=200, body=b"", headers=None, mode="normal", date=True,
                 chunk=1024, delay=0.05, skew=0):
        self.status = status
        self.body = body
        self.headers = list(headers or [])
        self.mode = mode
        self.date = date
        self.chunk = chunk
        self.delay = delay
        self.skew = skew
