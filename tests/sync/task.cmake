# The background task thread: hand-over, delivery, shutdown, office tasks, downloads, prefetch.
zelmar_gtest(sync_task_runner_test task_runner_test.cpp fake_relvox.h)
zelmar_gtest(sync_task_downloads_test task_downloads_test.cpp fake_relvox.h)
