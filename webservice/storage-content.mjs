// The storage layer's part for what people add around a design: comment
// threads and their messages, feedback to the makers, and image bytes
// (uploads and thumbnails; avatars are an account's, storage-accounts.mjs).

export class ContentRows {
  constructor(db) {
    this.db = db;
    const q = (sql) => db.prepare(sql);
    this.sql = {
      messages: q('SELECT author_name, text, created_at FROM comment_messages WHERE thread_id = ? ORDER BY id'),
      threads: q('SELECT * FROM comment_threads WHERE project_id = ? ORDER BY created_at, rowid'),
      thread: q('SELECT * FROM comment_threads WHERE id = ? AND project_id = ?'),
      addThread: q('INSERT INTO comment_threads (id, project_id, author_id, x, y, resolved, created_at) VALUES (?, ?, ?, ?, ?, 0, ?)'),
      addMessage: q('INSERT INTO comment_messages (thread_id, author_id, author_name, text, created_at) VALUES (?, ?, ?, ?, ?)'),
      resolve: q('UPDATE comment_threads SET resolved = ? WHERE id = ?'),
      deleteThread: q('DELETE FROM comment_threads WHERE id = ?'),
      feedbackSince: q('SELECT COUNT(*) AS n FROM feedback WHERE user_id = ? AND created_at >= ?'),
      feedback: q('SELECT kind, message, created_at FROM feedback WHERE user_id = ? ORDER BY created_at DESC, id DESC LIMIT 50'),
      addFeedback: q('INSERT INTO feedback (user_id, kind, message, created_at) VALUES (?, ?, ?, ?)'),
      addImage: q('INSERT INTO images (id, project_id, user_id, kind, content_type, bytes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)'),
      deleteImage: q('DELETE FROM images WHERE id = ?'),
      setThumbnail: q('UPDATE projects SET thumbnail_id = ?, thumbnail_sig = ? WHERE id = ?'),
      image: q('SELECT * FROM images WHERE id = ?'),
      imageOf: q('SELECT * FROM images WHERE id = ? AND project_id = ?'),
    };
  }

  /** The messages of a thread, oldest first. */
  messages(threadId) {
    return this.sql.messages.all(threadId);
  }

  /** A project's thread rows, oldest first. */
  threads(projectId) {
    return this.sql.threads.all(projectId);
  }

  /** The thread row `threadId` of a project, or undefined. */
  thread(projectId, threadId) {
    return this.sql.thread.get(threadId, projectId);
  }

  /** A new thread with its first message, together. */
  addThread({ id, projectId, author, x, y, text }) {
    const now = Date.now();
    this.db.transaction(() => {
      this.sql.addThread.run(id, projectId, author.id, x, y, now);
      this.sql.addMessage.run(id, author.id, author.full_name, text, now);
    })();
  }

  addMessage(threadId, author, text) {
    this.sql.addMessage.run(threadId, author.id, author.full_name, text, Date.now());
  }

  setResolved(threadId, resolved) {
    this.sql.resolve.run(resolved ? 1 : 0, threadId);
  }

  deleteThread(threadId) {
    this.sql.deleteThread.run(threadId);
  }

  /** How much feedback a person sent since `since` (ms). */
  feedbackSince(userId, since) {
    return this.sql.feedbackSince.get(userId, since).n;
  }

  /** A person's latest 50 pieces of feedback, newest first. */
  feedback(userId) {
    return this.sql.feedback.all(userId);
  }

  addFeedback(userId, kind, message) {
    this.sql.addFeedback.run(userId, kind, message, Date.now());
  }

  /** Stores an uploaded image of a project. */
  addImage({ id, projectId, userId, type, bytes }) {
    this.sql.addImage.run(id, projectId, userId, 'image', type, bytes, Date.now());
  }

  /** Replaces a project's thumbnail (the old picture's bytes go with it). */
  setThumbnail(project, { id, userId, type, bytes, sig }) {
    this.db.transaction(() => {
      if (project.thumbnail_id) this.sql.deleteImage.run(project.thumbnail_id);
      this.sql.addImage.run(id, project.id, userId, 'thumbnail', type, bytes, Date.now());
      this.sql.setThumbnail.run(id, sig, project.id);
    })();
  }

  /** An image row (bytes and all), or undefined; with `projectId`, only an image of that project. */
  image(id, projectId = null) {
    return projectId === null ? this.sql.image.get(id) : this.sql.imageOf.get(id, projectId);
  }
}
