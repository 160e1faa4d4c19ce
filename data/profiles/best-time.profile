# The best of a competitor's runs ranks them; penalty seconds are added to the run's time.
[Profile]
Name = Best time
Source = Best of N runs, as timing sports rank their qualifying runs
Edition = 2024
Scoring = best-time
Decimals = 3
Penalty = add-time
Default = last
DNS = last
DNF = last
Void = rerun
Ties = shared
Counting = all
