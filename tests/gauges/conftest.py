"""The session's bench process (bench.py) ends with the session: a
sanitizer's report or a bad exit at its end fails the session, as it would
have failed the run of a process of its own."""
import bench


def pytest_sessionfinish(session, exitstatus):
    problem = bench.end_batch()
    if problem:
        print(f"\n{problem}")
        session.exitstatus = 1
