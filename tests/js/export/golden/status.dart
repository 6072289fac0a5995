enum Status {
  draft,
  published,
}
