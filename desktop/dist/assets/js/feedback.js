// Feedback to the makers: the person's daily allowance with their past
// messages, and sending one more (the service answers 429 at the cap).
import { authed } from './projects.js';

/** The feedback state {max_per_day, used_today, items} as a `FetchResult`. */
export const listFeedback = () => authed('get', { endpoint: '/v1/feedback' });

/** Sends one message of a type ("Bug", "Idea", "Question" or "Other") as a `FetchResult`. */
export const sendFeedback = (type, message) => authed('post', { endpoint: '/v1/feedback', body: { type, message } });
