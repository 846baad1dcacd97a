-- wrk script: GET /api/search cycling through queries.txt with a bearer token.
-- Environment: TOKEN (the personal access token), QUERIES (the query file).
local queries = {}
for line in io.lines(os.getenv("QUERIES")) do
  if #line > 0 then table.insert(queries, line) end
end
local headers = { ["Authorization"] = "Bearer " .. os.getenv("TOKEN") }
local i = math.random(#queries)

request = function()
  i = i % #queries + 1
  return wrk.format("GET", "/api/search?q=" .. queries[i], headers)
end

done = function(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.timeout
  io.write(string.format("RESULT requests=%d rps=%.1f p50_ms=%.3f p99_ms=%.3f errors=%d non2xx=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, errors, summary.errors.status))
end
